#include "platform/AudioLoopback.h"

#include "platform/AtomicWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QVector>
#include <memory>
#include <vector>

namespace {
const char kDeviceName[] = "virtual-audio-capturer";
const char kSystemDefaultPa[] = "/etc/pulse/default.pa";
const char kMarker[] = "### VrnVCapture: system sound as the recording source";
const char kPipeWireSnippetName[] = "50-vrnvcapture-loopback.conf";
const int kPactlTimeoutMs = 10000;

// Runs pactl in the C locale (its texts are translated otherwise), each
// listed call at the same time; null for a call that failed.
QStringList pactlAll(const QVector<QStringList> &calls) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList &arguments : calls) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->setProcessEnvironment(env);
        processes.back()->start(QStringLiteral("pactl"), arguments);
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

QString pactl(const QStringList &arguments, bool *ok = nullptr) {
    const QString output = pactlAll({arguments}).value(0);
    if (ok)
        *ok = !output.isNull();
    return output;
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
    return m.hasMatch() ? m.captured(1) : QString();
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
    // The source's own block: from its "Name:" line to the next "Source #".
    const QStringList lines = sources.split(QLatin1Char('\n'));
    int begin = -1;
    for (int i = 0; i < lines.size() && begin < 0; ++i) {
        if (lines.at(i).trimmed() == QStringLiteral("Name: ") + deviceName())
            begin = i;
    }
    if (begin < 0)
        return QString();
    static const QRegularExpression property(
        QStringLiteral("^\\s*device\\.master_device = \"(.*)\"\\s*$"));
    static const QRegularExpression owner(QStringLiteral("^\\s*Owner Module: (\\d+)\\s*$"));
    QString ownerModule;
    for (int i = begin + 1; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.startsWith(QLatin1String("Source #")))
            break;
        const QRegularExpressionMatch m = property.match(line);
        if (m.hasMatch())
            return m.captured(1);
        const QRegularExpressionMatch o = owner.match(line);
        if (o.hasMatch())
            ownerModule = o.captured(1);
    }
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
    static const QRegularExpression header(QStringLiteral("^(Source Output|Source) #(\\d+)\\s*$"));
    static const QRegularExpression field(QStringLiteral("^\\s+(Owner Module|Source|Name): (.*)$"));
    // The first stream an own module owns, and the index of the source it reads.
    int index = -1;
    int owner = -1;
    int reads = -1;
    int ownIndex = -1;
    int ownReads = -1;
    auto endOfBlock = [&] {
        if (ownIndex < 0 && index >= 0 && modules.contains(owner)) {
            ownIndex = index;
            ownReads = reads;
        }
    };
    for (const QString &line : sourceOutputs.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch h = header.match(line);
        if (h.hasMatch()) {
            endOfBlock();
            index = h.captured(2).toInt();
            owner = reads = -1;
            continue;
        }
        const QRegularExpressionMatch f = field.match(line);
        bool isNumber = false;
        const int number = f.captured(2).trimmed().toInt(&isNumber);
        if (f.hasMatch() && isNumber && f.captured(1) == QLatin1String("Owner Module"))
            owner = number;
        else if (f.hasMatch() && isNumber && f.captured(1) == QLatin1String("Source"))
            reads = number;
    }
    endOfBlock();
    if (ownIndex < 0 || ownReads < 0)
        return Stream();
    int source = -1;
    for (const QString &line : sources.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch h = header.match(line);
        if (h.hasMatch()) {
            source = h.captured(1) == QLatin1String("Source") ? h.captured(2).toInt() : -1;
            continue;
        }
        const QRegularExpressionMatch f = field.match(line);
        if (f.hasMatch() && source == ownReads && f.captured(1) == QLatin1String("Name"))
            return Stream{ownIndex, f.captured(2).trimmed()};
    }
    return Stream();
}

AudioLoopback::FollowPlan AudioLoopback::planFollow(const QString &pactlInfo,
                                                    const QString &shortModules,
                                                    const QString &sources,
                                                    const QString &sourceOutputs) {
    FollowPlan plan;
    const QString sink = defaultSink(pactlInfo);
    if (sink.isEmpty())
        return plan; // Unknown
    plan.master = sink + QStringLiteral(".monitor");
    bool listed = false;
    for (const QString &line : sources.split(QLatin1Char('\n')))
        listed = listed || line.trimmed() == QStringLiteral("Name: ") + deviceName();
    if (!listed) {
        plan.action = FollowPlan::Load;
        return plan;
    }
    // Moving the remap's own stream keeps the source, and with it the
    // stream of an encoder that reads it: nothing is cut off.
    const Stream own = ownStream(sourceOutputs, sources, sourceModules(shortModules));
    if (own.index >= 0) {
        plan.action = own.reads == plan.master ? FollowPlan::Keep : FollowPlan::Move;
        plan.output = plan.action == FollowPlan::Move ? own.index : -1;
        return plan;
    }
    const QString current = sourceMaster(sources, shortModules);
    // No master known: PipeWire's own loopback, which follows the default itself.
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
    // default, the playback side appears to every client as a source.
    return QStringLiteral("# VrnVCapture: system sound as the recording source %1\n"
                          "context.modules = [\n"
                          "    { name = libpipewire-module-loopback\n"
                          "      args = {\n"
                          "          node.description = \"%1\"\n"
                          "          capture.props = {\n"
                          "              node.name = \"%1.capture\"\n"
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
        .arg(deviceName());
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
        pactl(QStringList{QStringLiteral("load-module")} +
              moduleArguments(sink + QStringLiteral(".monitor")));
    }
    const bool present = listsSource(
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}));
    return present && persisted;
}

bool AudioLoopback::followDefaultOutput(Moment moment) {
    // Asked side by side: this runs at every segment start, on the user's clock.
    const QStringList answers =
        pactlAll({{QStringLiteral("info")},
                  {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")},
                  {QStringLiteral("list"), QStringLiteral("sources")},
                  {QStringLiteral("list"), QStringLiteral("source-outputs")}});
    if (answers.at(0).isNull())
        return false; // no sound server (or no pactl): the recording will say so
    const FollowPlan plan = planFollow(answers.at(0), answers.at(1), answers.at(2), answers.at(3));
    // A new source would cut off the encoder's stream from the old one (the
    // server would move it to the microphone): that waits for the next segment.
    if (moment == Moment::WhileRecording && plan.action != FollowPlan::Move)
        return plan.action == FollowPlan::Keep;
    switch (plan.action) {
    case FollowPlan::Keep:
        return true;
    case FollowPlan::Load:
        registerAudioFilter(false);
        break;
    case FollowPlan::Move:
        pactl({QStringLiteral("move-source-output"), QString::number(plan.output), plan.master});
        return true;
    case FollowPlan::Repoint:
        for (int index : plan.unload)
            pactl({QStringLiteral("unload-module"), QString::number(index)});
        pactl(QStringList{QStringLiteral("load-module")} + moduleArguments(plan.master));
        break;
    case FollowPlan::Unknown:
        break;
    }
    return listsSource(
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}));
}
