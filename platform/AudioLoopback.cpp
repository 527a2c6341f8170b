#include "platform/AudioLoopback.h"

#include "platform/AtomicWrite.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QVector>
#include <memory>
#include <vector>

namespace {
const char kDeviceName[] = "virtual-audio-capturer";
const char kSystemDefaultPa[] = "/etc/pulse/default.pa";
const char kMarker[] = "### VrnVCapture: system sound as the recording source";
const char kPipeWireSnippetName[] = "50-vrnvcapture-loopback.conf";
const int kPactlTimeoutMs = 10000;
// How long a segment start waits for a new or released stream to be linked.
const int kSettleMs = 2000;
const int kSettleStepMs = 20;

// Runs the sound server's tools (pactl, pw-metadata, pw-cli) in the C locale
// (their texts are translated otherwise), each listed call at the same time;
// null for a call that failed. A call is the program, then its arguments.
QStringList runAll(const QVector<QStringList> &calls) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList &call : calls) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->setProcessEnvironment(env);
        processes.back()->start(call.first(), call.mid(1));
    }
    QStringList outputs;
    for (const auto &process : processes) {
        const bool done =
            process->waitForStarted(kPactlTimeoutMs) && process->waitForFinished(kPactlTimeoutMs);
        if (!done && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(1000);
        }
        const bool success =
            done && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
        outputs << (success ? QString::fromUtf8(process->readAllStandardOutput()) : QString());
    }
    return outputs;
}

QString run(const QStringList &call, bool *ok = nullptr) {
    QString output = runAll({call}).value(0);
    if (ok)
        *ok = !output.isNull();
    return output;
}

QString pactl(const QStringList &arguments, bool *ok = nullptr) {
    return run(QStringList{QStringLiteral("pactl")} + arguments, ok);
}

bool haveProgram(const QString &name) {
    return !QStandardPaths::findExecutable(name).isEmpty();
}

QString sourceLine() {
    // @DEFAULT_MONITOR@ is resolved when the server starts: whatever output is
    // the default at that login.
    return QStringLiteral("load-module ") +
           AudioLoopback::moduleArguments(QStringLiteral("@DEFAULT_MONITOR@"))
               .join(QLatin1Char(' '));
}

bool holdsSourceLine(const QString &text) {
    const QString needle = QStringLiteral("source_name=") + QLatin1String(kDeviceName);
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.startsWith(QLatin1Char('#')) && !trimmed.startsWith(QLatin1Char(';')) &&
            trimmed.contains(QLatin1String("load-module")) && trimmed.contains(needle))
            return true;
    }
    return false;
}

// One entry of a "pactl list" answer: "Source #3" with its fields
// ("Name: x") and properties (key = "value").
struct PactlBlock {
    int index = -1;
    QHash<QString, QString> fields;
    QHash<QString, QString> properties;
};

QVector<PactlBlock> pactlBlocks(const QString &text) {
    static const QRegularExpression header(QStringLiteral("^[A-Z][A-Za-z ]* #(\\d+)\\s*$"));
    static const QRegularExpression property(
        QStringLiteral("^\\s+([A-Za-z0-9_.-]+) = \"(.*)\"\\s*$"));
    static const QRegularExpression field(QStringLiteral("^\\s+([A-Z][A-Za-z ]*): (.*)$"));
    QVector<PactlBlock> blocks;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch h = header.match(line);
        if (h.hasMatch()) {
            blocks.append(PactlBlock());
            blocks.last().index = h.captured(1).toInt();
            continue;
        }
        if (blocks.isEmpty())
            continue;
        const QRegularExpressionMatch p = property.match(line);
        if (p.hasMatch()) {
            blocks.last().properties.insert(p.captured(1), p.captured(2));
            continue;
        }
        const QRegularExpressionMatch f = field.match(line);
        if (f.hasMatch() && !blocks.last().fields.contains(f.captured(1)))
            blocks.last().fields.insert(f.captured(1), f.captured(2).trimmed());
    }
    return blocks;
}

const PactlBlock *blockNamed(const QVector<PactlBlock> &blocks, const QString &name) {
    for (const PactlBlock &block : blocks)
        if (block.fields.value(QStringLiteral("Name")) == name)
            return &block;
    return nullptr;
}

bool writeWhole(const QString &path, const QString &text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    return AtomicWrite::replace(path, text.toUtf8());
}
} // namespace

QString AudioLoopback::deviceName() {
    return QString::fromLatin1(kDeviceName);
}

QStringList AudioLoopback::moduleArguments(const QString &master) {
    return {QStringLiteral("module-remap-source"), QStringLiteral("master=") + master,
            QStringLiteral("source_name=") + deviceName(),
            QStringLiteral("source_properties=device.description=") + deviceName()};
}

QString AudioLoopback::defaultSink(const QString &pactlInfo) {
    static const QRegularExpression re(QStringLiteral("^Default Sink: (\\S+)\\s*$"),
                                       QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = re.match(pactlInfo);
    // With no output at all the server names none ("(null)") or a stand-in
    // that plays into nothing ("auto_null", PulseAudio's and PipeWire's alike).
    if (!m.hasMatch() || m.captured(1) == QLatin1String("(null)") ||
        m.captured(1) == QLatin1String("auto_null"))
        return QString();
    return m.captured(1);
}

bool AudioLoopback::isPipeWire(const QString &pactlInfo) {
    static const QRegularExpression re(QStringLiteral("^Server Name: .*PipeWire"),
                                       QRegularExpression::MultilineOption);
    return re.match(pactlInfo).hasMatch();
}

bool AudioLoopback::listsSource(const QString &shortSources) {
    for (const QString &line : shortSources.split(QLatin1Char('\n'))) {
        const QStringList columns = line.split(QLatin1Char('\t'));
        if (columns.size() > 1 && columns.at(1) == deviceName())
            return true;
    }
    return false;
}

QList<int> AudioLoopback::sourceModules(const QString &shortModules) {
    QList<int> indexes;
    const QRegularExpression ownArgument(QStringLiteral("(^|\\s)source_name=\"?") +
                                         QRegularExpression::escape(deviceName()) +
                                         QStringLiteral("\"?(\\s|$)"));
    for (const QString &line : shortModules.split(QLatin1Char('\n'))) {
        const QStringList columns = line.split(QLatin1Char('\t'));
        if (columns.size() < 3)
            continue;
        bool isNumber = false;
        const int index = columns.at(0).toInt(&isNumber);
        if (isNumber && ownArgument.match(columns.at(2)).hasMatch())
            indexes << index;
    }
    return indexes;
}

QString AudioLoopback::sourceMaster(const QString &sources, const QString &shortModules) {
    const QVector<PactlBlock> blocks = pactlBlocks(sources);
    const PactlBlock *source = blockNamed(blocks, deviceName());
    if (!source)
        return QString();
    QString property = source->properties.value(QStringLiteral("device.master_device"));
    if (!property.isEmpty())
        return property;
    const QString ownerModule = source->fields.value(QStringLiteral("Owner Module"));
    if (ownerModule.isEmpty())
        return QString();
    static const QRegularExpression masterArgument(
        QStringLiteral("(?:^|\\s)master=\"?([^\"\\s]+)"));
    for (const QString &line : shortModules.split(QLatin1Char('\n'))) {
        const QStringList columns = line.split(QLatin1Char('\t'));
        if (columns.size() >= 3 && columns.at(0) == ownerModule) {
            const QString master = masterArgument.match(columns.at(2)).captured(1);
            // Resolved by the server when it loaded the module: unknown here.
            return master.startsWith(QLatin1Char('@')) ? QString() : master;
        }
    }
    return QString();
}

AudioLoopback::Stream AudioLoopback::ownStream(const QString &sourceOutputs, const QString &sources,
                                               const QList<int> &modules) {
    const QVector<PactlBlock> sourceBlocks = pactlBlocks(sources);
    const PactlBlock *source = blockNamed(sourceBlocks, deviceName());
    // PipeWire's own loopback: its two streams share a link group.
    const QString linkGroup =
        source ? source->properties.value(QStringLiteral("node.link-group")) : QString();
    const QVector<PactlBlock> outputs = pactlBlocks(sourceOutputs);
    const PactlBlock *own = nullptr;
    bool byModule = false;
    for (const PactlBlock &output : outputs) {
        bool isNumber = false;
        const int owner = output.fields.value(QStringLiteral("Owner Module")).toInt(&isNumber);
        if (isNumber && modules.contains(owner)) {
            own = &output;
            byModule = true;
            break;
        }
        if (!own && !linkGroup.isEmpty() &&
            output.properties.value(QStringLiteral("node.link-group")) == linkGroup)
            own = &output;
    }
    if (!own)
        return Stream();
    bool isNumber = false;
    const int reads = own->fields.value(QStringLiteral("Source")).toInt(&isNumber);
    if (!isNumber)
        return Stream();
    for (const PactlBlock &block : sourceBlocks) {
        if (block.index == reads) {
            Stream stream;
            stream.index = own->index;
            stream.reads = block.fields.value(QStringLiteral("Name"));
            const QString node = own->properties.value(QStringLiteral("object.id"));
            stream.node = node.isEmpty() ? -1 : node.toInt();
            stream.byModule = byModule;
            stream.targetInProperties = own->properties.contains(QStringLiteral("target.object")) ||
                                        own->properties.contains(QStringLiteral("node.target"));
            return stream;
        }
    }
    return Stream();
}

QString AudioLoopback::chosenTarget(const QString &metadata, int node) {
    static const QRegularExpression entry(
        QStringLiteral("^update: id:(\\d+) key:'target\\.(?:node|object)' value:'([^']*)'"),
        QRegularExpression::MultilineOption);
    QString target;
    QRegularExpressionMatchIterator it = entry.globalMatch(metadata);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(1).toInt() != node)
            continue;
        // A real target in either key counts over a released one.
        if (target.isNull() || target == QLatin1String("-1"))
            target = m.captured(2);
    }
    return target;
}

QList<int> AudioLoopback::pipeWireNodes(const QString &nodeList) {
    static const QRegularExpression id(QStringLiteral("^\\s*id (\\d+),"));
    static const QRegularExpression name(QStringLiteral("^\\s*node\\.name = \"(.*)\"\\s*$"));
    QList<int> ids;
    int current = -1;
    for (const QString &line : nodeList.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch i = id.match(line);
        if (i.hasMatch()) {
            current = i.captured(1).toInt();
            continue;
        }
        const QRegularExpressionMatch n = name.match(line);
        if (n.hasMatch() && current >= 0 && n.captured(1) == deviceName())
            ids << current;
    }
    return ids;
}

AudioLoopback::FollowPlan AudioLoopback::planFollow(const QString &pactlInfo,
                                                    const QString &shortModules,
                                                    const QString &sources,
                                                    const QString &sourceOutputs,
                                                    const QString &metadata) {
    FollowPlan plan;
    const QString sink = defaultSink(pactlInfo);
    if (sink.isEmpty())
        return plan; // Unknown
    plan.master = sink + QStringLiteral(".monitor");
    const QVector<PactlBlock> sourceBlocks = pactlBlocks(sources);
    if (!blockNamed(sourceBlocks, deviceName())) {
        plan.action = FollowPlan::Load;
        return plan;
    }
    // Where the source's own stream really reads decides.
    const Stream own = ownStream(sourceOutputs, sources, sourceModules(shortModules));
    if (own.index >= 0) {
        plan.output = own.index;
        plan.node = own.node;
        if (isPipeWire(pactlInfo) && own.node >= 0 && !metadata.isNull()) {
            // PipeWire's session manager links a stream without a target to
            // the default output and moves it along at every switch, the
            // playing sounds and the loopback's stream at once. So the
            // stream is released from any target: the one its module gave it
            // (a remap's master), or one chosen for it (a move, which the
            // session manager also remembers for every later login, or one
            // it restored). A move is never made: it would be remembered.
            const QString target = chosenTarget(metadata, own.node);
            const bool free =
                target == QLatin1String("-1") || (target.isNull() && !own.targetInProperties);
            plan.followsByItself = true;
            // A free stream elsewhere is being moved: touching it now would
            // make the session manager link it a second time.
            plan.action = !free                      ? FollowPlan::Release
                          : own.reads == plan.master ? FollowPlan::Keep
                                                     : FollowPlan::Wait;
            return plan;
        }
        // Moving the stream keeps the source, and with it the stream of an
        // encoder that reads it: nothing is cut off.
        plan.action = own.reads == plan.master ? FollowPlan::Keep : FollowPlan::Move;
        return plan;
    }
    const QString current = sourceMaster(sources, shortModules);
    // No master known, no stream shown: nothing to go by but the hope that
    // it follows by itself.
    if (current.isEmpty() || current == plan.master) {
        plan.action = FollowPlan::Keep;
        return plan;
    }
    plan.unload = sourceModules(shortModules);
    // A source of that name from someone else's module is left alone.
    plan.action = plan.unload.isEmpty() ? FollowPlan::Unknown : FollowPlan::Repoint;
    return plan;
}

QString AudioLoopback::userDefaultPa(const QString &current) {
    const QString block = QLatin1String(kMarker) + QLatin1Char(' ') + deviceName() +
                          QStringLiteral("\n.nofail\n") + sourceLine() + QLatin1Char('\n');
    if (current.isNull()) {
        // A user file replaces the system one: include it first so every
        // output and input the user had stays.
        return QStringLiteral(".include ") + QLatin1String(kSystemDefaultPa) +
               QStringLiteral("\n\n") + block;
    }
    if (holdsSourceLine(current))
        return current;
    QString text = current;
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    return text + QLatin1Char('\n') + block;
}

QString AudioLoopback::pipeWireSnippet() {
    // A native loopback: stream.capture.sink follows whatever output is the
    // default, the playback side appears to every client as a source. Its
    // channels are given: otherwise the pulse server does not show the
    // source until something has run it ("source not ready"), and the
    // program would load a second one of the same name. The capture stream
    // has a name of its own (see followingStreamName).
    return QStringLiteral("# VrnVCapture: system sound as the recording source %1\n"
                          "context.modules = [\n"
                          "    { name = libpipewire-module-loopback\n"
                          "      args = {\n"
                          "          node.description = \"%1\"\n"
                          "          audio.channels = 2\n"
                          "          audio.position = [ FL FR ]\n"
                          "          capture.props = {\n"
                          "              node.name = \"%1.follow\"\n"
                          "              media.name = \"%2\"\n"
                          "              stream.capture.sink = true\n"
                          "              node.passive = true\n"
                          "          }\n"
                          "          playback.props = {\n"
                          "              node.name = \"%1\"\n"
                          "              media.class = \"Audio/Source\"\n"
                          "          }\n"
                          "      }\n"
                          "      flags = [ ifexists nofail ]\n"
                          "    }\n"
                          "]\n")
        .arg(deviceName(), followingStreamName());
}

QString AudioLoopback::followingStreamName() {
    return deviceName() + QStringLiteral(" follows the default output");
}

QString AudioLoopback::userDefaultPaPath(const QString &configHome) {
    return configHome + QStringLiteral("/pulse/default.pa");
}

QString AudioLoopback::pipeWireSnippetPath(const QString &configHome) {
    return configHome + QStringLiteral("/pipewire/pipewire.conf.d/") +
           QLatin1String(kPipeWireSnippetName);
}

bool AudioLoopback::persist(bool pipeWire, const QString &configHome) {
    if (pipeWire) {
        const QString path = pipeWireSnippetPath(configHome);
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly) &&
            QString::fromUtf8(existing.readAll()) == pipeWireSnippet())
            return true;
        return writeWhole(path, pipeWireSnippet());
    }

    const QString path = userDefaultPaPath(configHome);
    QFile file(path);
    QString current; // null: the user has no file of their own
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            return false;
        current = QString::fromUtf8(file.readAll());
        if (current.isNull())
            current = QStringLiteral("");
        file.close();
    } else if (!QFile::exists(QLatin1String(kSystemDefaultPa))) {
        // Without the system file to include, a user file would silence the
        // whole server at the next login: leave the configuration alone.
        return false;
    }
    const QString wanted = userDefaultPa(current);
    if (wanted == current)
        return true;
    return writeWhole(path, wanted);
}

bool AudioLoopback::registerAudioFilter(bool force) {
    bool ok = false;
    const QString info = pactl({QStringLiteral("info")}, &ok);
    if (!ok)
        return false; // no sound server (or no pactl)
    const bool pipeWire = isPipeWire(info);
    const bool persisted =
        persist(pipeWire, QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));

    if (force) {
        const QString modules =
            pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
        for (int index : sourceModules(modules))
            pactl({QStringLiteral("unload-module"), QString::number(index)});
    }

    if (!listsSource(
            pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}))) {
        const QString sink = defaultSink(info);
        if (sink.isEmpty())
            return false;
        if (pipeWire && haveProgram(QStringLiteral("pw-cli"))) {
            // A loopback of that name that the pulse server does not show (an
            // earlier snippet without channels, never run yet): a second one
            // beside it would make two sources of one name. The snippet just
            // written replaces it at the next login.
            const QString nodes =
                run({QStringLiteral("pw-cli"), QStringLiteral("ls"), QStringLiteral("Node")});
            for (int id : pipeWireNodes(nodes))
                run({QStringLiteral("pw-cli"), QStringLiteral("destroy"), QString::number(id)});
        }
        pactl(QStringList{QStringLiteral("load-module")} +
              moduleArguments(sink + QStringLiteral(".monitor")));
    }
    const bool present = listsSource(
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}));
    return present && persisted;
}

namespace {
// One look at the sound server: what it shows and what follows from it.
struct Look {
    bool answered = false; // the server answered at all
    bool listed = false;   // it shows the source
    bool output = false;   // there is a real output to record
    AudioLoopback::FollowPlan plan;
};

Look look() {
    // Asked side by side: this runs at every segment start, on the user's clock.
    QVector<QStringList> calls{
        {QStringLiteral("pactl"), QStringLiteral("info")},
        {QStringLiteral("pactl"), QStringLiteral("list"), QStringLiteral("short"),
         QStringLiteral("modules")},
        {QStringLiteral("pactl"), QStringLiteral("list"), QStringLiteral("sources")},
        {QStringLiteral("pactl"), QStringLiteral("list"), QStringLiteral("source-outputs")}};
    // Targets chosen for streams are PipeWire's own, not shown through pactl.
    if (haveProgram(QStringLiteral("pw-metadata")))
        calls.append(
            {QStringLiteral("pw-metadata"), QStringLiteral("-n"), QStringLiteral("default")});
    const QStringList answers = runAll(calls);
    Look result;
    result.answered = !answers.at(0).isNull();
    if (!result.answered)
        return result;
    result.listed = blockNamed(pactlBlocks(answers.at(2)), AudioLoopback::deviceName()) != nullptr;
    result.output = !AudioLoopback::defaultSink(answers.at(0)).isEmpty();
    result.plan = AudioLoopback::planFollow(answers.at(0), answers.at(1), answers.at(2),
                                            answers.at(3), answers.value(4));
    return result;
}

// The stream the program moves along itself, from a plan that keeps or moves it.
int movedStream(const AudioLoopback::FollowPlan &plan) {
    using P = AudioLoopback::FollowPlan;
    const bool known = plan.action == P::Keep || plan.action == P::Move;
    return known && !plan.followsByItself ? plan.output : -1;
}

// Clears the target chosen for PipeWire's node `node`: the session manager
// then links it to the default output again and forgets the target it
// remembered for the next login.
bool releaseTarget(int node) {
    if (node < 0 || !haveProgram(QStringLiteral("pw-metadata")))
        return false;
    bool ok = true;
    for (const char *key : {"target.object", "target.node"}) {
        bool done = false;
        run({QStringLiteral("pw-metadata"), QStringLiteral("-n"), QStringLiteral("default"),
             QStringLiteral("--"), QString::number(node), QString::fromLatin1(key),
             QStringLiteral("-1"), QStringLiteral("Spa:Id")},
            &done);
        ok = ok && done;
    }
    return ok;
}
} // namespace

AudioLoopback::Following AudioLoopback::followDefaultOutput(Moment moment) {
    QElapsedTimer waited;
    waited.start();
    QList<int> released;
    bool made = false; // the source was loaded anew
    for (;;) {
        const Look now = look();
        if (!now.answered)
            return Following(); // no sound server (or no pactl): the recording will say so
        // A source on the server's stand-in for a missing output (a remap, or
        // PipeWire's loopback) would record silence and call it system sound.
        if (!now.output)
            return Following();
        const FollowPlan &plan = now.plan;
        // A new source would cut off the encoder's stream from the old one
        // (the server would move it to the microphone): that waits for the
        // next segment.
        const bool keepsSource =
            plan.action == FollowPlan::Keep || plan.action == FollowPlan::Move ||
            plan.action == FollowPlan::Release || plan.action == FollowPlan::Wait;
        if (moment == Moment::WhileRecording && !keepsSource)
            return Following{now.listed, -1};
        switch (plan.action) {
        case FollowPlan::Keep:
            return Following{true, movedStream(plan)};
        case FollowPlan::Move:
            pactl(
                {QStringLiteral("move-source-output"), QString::number(plan.output), plan.master});
            return Following{true, movedStream(plan)};
        case FollowPlan::Release:
            if (!released.contains(plan.node)) {
                if (!releaseTarget(plan.node)) {
                    // Without PipeWire's tools the stream can only be moved:
                    // right now, and again at every switch.
                    pactl({QStringLiteral("move-source-output"), QString::number(plan.output),
                           plan.master});
                    return Following{true, plan.output};
                }
                released << plan.node;
            }
            if (moment == Moment::WhileRecording)
                return Following{true, -1};
            break;
        case FollowPlan::Wait:
            if (moment == Moment::WhileRecording)
                return Following{true, -1};
            // Still not there after a good while: released once more.
            if (waited.elapsed() > kSettleMs / 2 && !released.contains(plan.node)) {
                releaseTarget(plan.node);
                released << plan.node;
            }
            break;
        case FollowPlan::Load:
            if (made)
                return Following{now.listed, -1};
            registerAudioFilter(false);
            made = true;
            break;
        case FollowPlan::Repoint:
            if (made)
                return Following{now.listed, -1};
            for (int index : plan.unload)
                pactl({QStringLiteral("unload-module"), QString::number(index)});
            pactl(QStringList{QStringLiteral("load-module")} + moduleArguments(plan.master));
            made = true;
            break;
        case FollowPlan::Unknown:
            return Following{now.listed, -1};
        }
        // Made anew or released: the session manager links the stream within
        // milliseconds. The segment starts once it reads the default output,
        // so its first second is not another output's sound.
        if (waited.elapsed() >= kSettleMs)
            return Following{now.listed, -1};
        QThread::msleep(kSettleStepMs);
    }
}

void AudioLoopback::moveToDefaultOutput(int stream) {
    if (stream >= 0)
        pactl({QStringLiteral("move-source-output"), QString::number(stream),
               QStringLiteral("@DEFAULT_MONITOR@")});
}
