// The platform's readers of desktop facts, no desktop needed: pactl's
// answers (which modules make the system-sound source, whether it follows the
// default output), the login script that makes it, the sound settings
// launcher and the Wayland check.
#include <QtTest>

#include "TextLines.h"
#include "platform/AudioLoopback.h"
#include "platform/DefaultOutputWatch.h"
#include "platform/DisplaySession.h"
#include "platform/SoundSettings.h"

// Everything here is parsing of text that pactl, pw-cli and pw-metadata print, plus the pure
// choices built on it, so no sound server or display is used.
class TestPlatformRules : public QObject {
    Q_OBJECT

private slots:
    // --- readers of pactl's answers

    void readers() {
        // Text in the form that "pactl info" prints: defaultSink reads the value after "Default
        // Sink:", and isPipeWire looks at the Server Name line.
        const QString info =
            QStringLiteral("Server String: /run/user/1000/pulse/native\n"
                           "Server Name: PulseAudio (on PipeWire 0.3.65)\n"
                           "Default Sink: alsa_output.pci-0000_00_1f.3.analog-stereo\n"
                           "Default Source: alsa_input.pci-0000_00_1f.3.analog-stereo\n");
        QCOMPARE(AudioLoopback::defaultSink(info),
                 QStringLiteral("alsa_output.pci-0000_00_1f.3.analog-stereo"));
        QVERIFY(AudioLoopback::isPipeWire(info));
        // A plain PulseAudio server name, without any mention of PipeWire, does not count as
        // PipeWire.
        QVERIFY(!AudioLoopback::isPipeWire(
            QStringLiteral("Server Name: pulseaudio\nDefault Sink: speakers\n")));
        // With no Default Sink line at all, the result is an empty string.
        QCOMPARE(AudioLoopback::defaultSink(QStringLiteral("Server Name: pulseaudio\n")),
                 QString());
        // No output at all: nothing, or the server's stand-in that plays into nothing.
        for (const char *none : {"(null)", "auto_null"})
            QCOMPARE(AudioLoopback::defaultSink(QStringLiteral("Default Sink: ") +
                                                QLatin1String(none) + QLatin1Char('\n')),
                     QString());

        // Short source listing, tab separated: index, name, driver, format, state. A name that
        // only begins with virtual-audio-capturer, such as its ".monitor", does not count; the
        // name has to match exactly.
        const QString sources =
            QStringLiteral("1\tspeakers.monitor\tmodule-null-sink.c\ts16le 2ch 44100Hz\tIDLE\n"
                           "2\tvirtual-audio-capturer.monitor\tmodule-null-sink.c\ts16le\tIDLE\n");
        QVERIFY(!AudioLoopback::listsSource(sources)); // a look-alike name is not the source
        QVERIFY(AudioLoopback::listsSource(
            sources +
            QStringLiteral("7\tvirtual-audio-capturer\tmodule-remap-source.c\ts16le\tIDLE\n")));

        // Short module listing: id, module name, arguments. Module 9 has its source_name among
        // other arguments, 12 quotes the value, and 536870913 checks that a large id still parses.
        // Module 10 names a different source, virtual-audio-capturer-2, and module 6 is a null
        // sink, so neither is included.
        const QString modules = QStringLiteral(
            "6\tmodule-null-sink\tsink_name=speakers\n"
            "9\tmodule-remap-source\tmaster=speakers.monitor source_name=virtual-audio-capturer "
            "source_properties=device.description=virtual-audio-capturer\n"
            "10\tmodule-remap-source\tsource_name=virtual-audio-capturer-2 master=x\n"
            "12\tmodule-remap-source\tsource_name=\"virtual-audio-capturer\" "
            "master=@DEFAULT_MONITOR@\n"
            "536870913\tmodule-remap-source\tsource_name=virtual-audio-capturer\n");
        // The ids come back in the order they are listed.
        QCOMPARE(AudioLoopback::sourceModules(modules), (QList<int>{9, 12, 536870913}));
    }

    // Each row gives the default output, the module listing, the source blocks from "pactl list
    // sources", the action expected, and the module ids to unload.
    void followPlan_data() {
        QTest::addColumn<QString>("defaultSink");
        QTest::addColumn<QString>("modules");
        QTest::addColumn<QString>("sources");
        QTest::addColumn<int>("action");
        QTest::addColumn<QList<int>>("unload");
        const QString nullSinks = QStringLiteral("1\tmodule-null-sink\tsink_name=speakers\n"
                                                 "2\tmodule-null-sink\tsink_name=headset\n");
        const QString ours =
            QStringLiteral("9\tmodule-remap-source\tmaster=%1 source_name=virtual-audio-capturer "
                           "source_properties=device.description=virtual-audio-capturer\n");
        const QString speakersMonitor =
            QStringLiteral("Source #0\n\tName: speakers.monitor\n\tOwner Module: 1\n"
                           "\tProperties:\n\t\tdevice.class = \"monitor\"\n");
        // PulseAudio names what a remap records in a property of the source.
        const QString remap = QStringLiteral("Source #7\n\tName: virtual-audio-capturer\n"
                                             "\tDriver: module-remap-source.c\n\tOwner Module: %1\n"
                                             "\tProperties:\n\t\tdevice.master_device = \"%2\"\n"
                                             "\t\tdevice.class = \"filter\"\n");
        // pipewire-pulse shows no such property; the module's arguments say it.
        const QString pipeWireRemap =
            QStringLiteral("Source #71\n\tName: virtual-audio-capturer\n\tOwner Module: 9\n"
                           "\tProperties:\n\t\tmedia.class = \"Audio/Source\"\n");
        // PipeWire's own loopback (the next-login snippet) follows the default itself.
        const QString nativeLoopback =
            QStringLiteral("Source #80\n\tName: virtual-audio-capturer\n\tOwner Module: n/a\n"
                           "\tProperties:\n\t\tnode.name = \"virtual-audio-capturer\"\n");
        using P = AudioLoopback::FollowPlan;
        // The remap's master is speakers.monitor and the default output is speakers, so the source
        // already records the default: Keep, with nothing to unload.
        QTest::newRow("on the default") << "speakers" << nullSinks + ours.arg("speakers.monitor")
                                        << speakersMonitor + remap.arg(9).arg("speakers.monitor")
                                        << int(P::Keep) << QList<int>{};
        // The default has moved to headset while the remap still reads speakers.monitor, so module
        // 9 is unloaded and a new remap points at headset.monitor, which the check at the end of
        // followPlan expects.
        QTest::newRow("default switched") << "headset" << nullSinks + ours.arg("speakers.monitor")
                                          << speakersMonitor + remap.arg(9).arg("speakers.monitor")
                                          << int(P::Repoint) << QList<int>{9};
        // The module was loaded with master=@DEFAULT_MONITOR@, but the source's
        // device.master_device names speakers.monitor. That property is compared, not the literal
        // argument, so the result is still Repoint.
        QTest::newRow("login script's remap, default switched")
            << "headset" << nullSinks + ours.arg("@DEFAULT_MONITOR@")
            << remap.arg(9).arg("speakers.monitor") << int(P::Repoint) << QList<int>{9};
        // The source block has no master property here, so the master comes from the module's
        // arguments: alsa_output.analog.monitor is not the monitor of alsa_output.hdmi, giving
        // Repoint.
        QTest::newRow("pipewire-pulse remap, default switched")
            << "alsa_output.hdmi" << ours.arg("alsa_output.analog.monitor") << pipeWireRemap
            << int(P::Repoint) << QList<int>{9};
        QTest::newRow("pipewire-pulse remap on the default")
            << "alsa_output.hdmi" << ours.arg("alsa_output.hdmi.monitor") << pipeWireRemap
            << int(P::Keep) << QList<int>{};
        // There are no modules at all, and the source's Owner Module is n/a, so the plan is to
        // leave it alone.
        QTest::newRow("pipewire loopback")
            << "alsa_output.hdmi" << QString() << nativeLoopback << int(P::Keep) << QList<int>{};
        // No virtual-audio-capturer source exists, so the plan is Load, with the default's monitor
        // as the master and nothing to unload.
        QTest::newRow("no source")
            << "speakers" << nullSinks << speakersMonitor << int(P::Load) << QList<int>{};
        // The source is owned by module 1, which is a null sink and not one of our remap modules,
        // so the plan is Unknown and nothing is unloaded.
        QTest::newRow("someone else's source")
            << "headset" << nullSinks << remap.arg(1).arg("speakers.monitor") << int(P::Unknown)
            << QList<int>{};
        // Without a default output, the plan is Unknown even though our remap is present.
        QTest::newRow("no default output")
            << "" << nullSinks + ours.arg("speakers.monitor")
            << remap.arg(9).arg("speakers.monitor") << int(P::Unknown) << QList<int>{};
    }
    void followPlan() {
        QFETCH(QString, defaultSink);
        QFETCH(QString, modules);
        QFETCH(QString, sources);
        QFETCH(int, action);
        QFETCH(QList<int>, unload);
        // For an empty defaultSink the Default Sink line is left out entirely, which gives the
        // no-default case its input.
        const QString info = QStringLiteral("Server Name: pulseaudio\n") +
                             (defaultSink.isEmpty() ? QString()
                                                    : QStringLiteral("Default Sink: ") +
                                                          defaultSink + QLatin1Char('\n'));
        const AudioLoopback::FollowPlan plan = AudioLoopback::planFollow(info, modules, sources);
        QCOMPARE(int(plan.action), action);
        QCOMPARE(plan.unload, unload);
        // A master is only checked when something will be loaded: the default plus ".monitor", for
        // example "headset" gives "headset.monitor".
        if (action == AudioLoopback::FollowPlan::Repoint ||
            action == AudioLoopback::FollowPlan::Load)
            QCOMPARE(plan.master, defaultSink + ".monitor");
    }

    // Where the remap's own stream reads decides, also after it was moved
    // there (its master property keeps naming the first output).
    void followPlanMovesTheOwnStream_data() {
        // Outputs holds "pactl list source-outputs" blocks. In the sources below, index 0 is
        // speakers.monitor and 2 is headset.monitor, and the default is headset.
        QTest::addColumn<QString>("outputs");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("output");
        const QString own = QStringLiteral("Source Output #5\n\tDriver: module-remap-source.c\n"
                                           "\tOwner Module: 9\n\tClient: n/a\n\tSource: %1\n");
        // An encoder reading the remap: not the remap's own stream.
        const QString encoder = QStringLiteral("Source Output #6\n\tDriver: protocol-native.c\n"
                                               "\tOwner Module: n/a\n\tClient: 4\n\tSource: 7\n");
        using P = AudioLoopback::FollowPlan;
        // The remap's own stream, output 5 of module 9, reads source 0 (speakers.monitor) and not
        // the default's monitor, so it is moved instead of unloading the module.
        QTest::newRow("reads the old output") << encoder + own.arg(0) << int(P::Move) << 5;
        // The own stream already reads source 2 (headset.monitor), so the plan keeps it, even
        // though device.master_device still names speakers.monitor.
        QTest::newRow("moved onto the default before") << own.arg(2) + encoder << int(P::Keep) << 5;
        // When no stream of module 9 is listed, there is nothing to move, so the module is
        // repointed and the output is -1.
        QTest::newRow("own stream not listed") << encoder << int(P::Repoint) << -1;
    }
    // The encoder's stream, owned by no module and reading source 7, must never be taken for the
    // remap's own stream; the "moved onto the default before" row lists it after the own stream.
    void followPlanMovesTheOwnStream() {
        QFETCH(QString, outputs);
        QFETCH(int, action);
        QFETCH(int, output);
        const QString modules = QStringLiteral(
            "1\tmodule-null-sink\tsink_name=speakers\n2\tmodule-null-sink\tsink_name=headset\n"
            "9\tmodule-remap-source\tmaster=speakers.monitor "
            "source_name=virtual-audio-capturer\n");
        const QString sources =
            QStringLiteral("Source #0\n\tName: speakers.monitor\n\tOwner Module: 1\n"
                           "Source #2\n\tName: headset.monitor\n\tOwner Module: 2\n"
                           "Source #7\n\tName: virtual-audio-capturer\n\tOwner Module: 9\n"
                           "\tProperties:\n\t\tdevice.master_device = \"speakers.monitor\"\n");
        const AudioLoopback::FollowPlan plan = AudioLoopback::planFollow(
            QStringLiteral("Default Sink: headset\n"), modules, sources, outputs);
        QCOMPARE(int(plan.action), action);
        QCOMPARE(plan.output, output);
        // Whatever the action, the master is the monitor of headset, the default output.
        QCOMPARE(plan.master, QStringLiteral("headset.monitor"));
    }

    // Under PipeWire (as pipewire-pulse and pw-metadata show it) the
    // loopback's stream follows the default output only while nothing holds
    // it to a target: what the session manager restored, what a move chose,
    // or the master a remap was made with.
    void followPlanUnderPipeWire_data() {
        // Modules is empty for the native loopback; the metadata column is pw-metadata's output,
        // and a null string there means pw-metadata was not available.
        QTest::addColumn<QString>("modules");
        QTest::addColumn<QString>("source");   // the source's block
        QTest::addColumn<QString>("stream");   // its own stream's block
        QTest::addColumn<QString>("metadata"); // null: pw-metadata not there
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("followsByItself");
        const QString remapModule =
            QStringLiteral("536870913\tmodule-remap-source\tmaster=speakers.monitor "
                           "source_name=virtual-audio-capturer\n");
        // The native loopback's source; its node.link-group is shared with its own stream,
        // loopbackStream below.
        const QString loopback = QStringLiteral(
            "Source #35\n\tName: virtual-audio-capturer\n\tOwner Module: 4294967295\n"
            "\tProperties:\n\t\tnode.name = \"virtual-audio-capturer\"\n"
            "\t\tnode.link-group = \"loopback-15220-28\"\n\t\tobject.id = \"35\"\n");
        // The pipewire-pulse remap's source, owned by module 536870913, with its own link group.
        const QString remap =
            QStringLiteral("Source #53\n\tName: virtual-audio-capturer\n\tOwner Module: 536870913\n"
                           "\tProperties:\n\t\tnode.link-group = \"loopback-14175-12\"\n");
        // Reads source %1.
        const QString loopbackStream = QStringLiteral(
            "Source Output #36\n\tDriver: PipeWire\n\tOwner Module: n/a\n\tClient: n/a\n"
            "\tSource: %1\n\tProperties:\n"
            "\t\tmedia.name = \"virtual-audio-capturer follows the default output\"\n"
            "\t\tnode.link-group = \"loopback-15220-28\"\n\t\tobject.id = \"36\"\n");
        // The remap's stream has object.id 49, which differs from its index 54, and carries
        // target.object = "speakers" in its properties.
        const QString remapStream = QStringLiteral(
            "Source Output #54\n\tDriver: PipeWire\n\tOwner Module: 536870913\n"
            "\tSource: %1\n\tProperties:\n\t\tnode.name = \"input.virtual-audio-capturer\"\n"
            "\t\ttarget.object = \"speakers\"\n\t\tstream.capture.sink = \"true\"\n"
            "\t\tnode.link-group = \"loopback-14175-12\"\n\t\tobject.id = \"49\"\n");
        // pw-metadata output naming speakers as the default output.
        const QString defaults =
            QStringLiteral("Found \"default\" metadata 40\n"
                           "update: id:0 key:'default.audio.sink' value:'{\"name\":\"speakers\"}' "
                           "type:'Spa:String:JSON'\n");
        // Node %1 held to %2.
        const QString held =
            QStringLiteral("update: id:%1 key:'target.node' value:'%2' type:'Spa:Id'\n"
                           "update: id:%1 key:'target.object' value:'%2' type:'Spa:Id'\n");
        using P = AudioLoopback::FollowPlan;
        // The stream reads source 30, speakers.monitor, which is the default, and nothing holds
        // it: Keep.
        QTest::newRow("loopback following the default")
            << QString() << loopback << loopbackStream.arg(30) << defaults << int(P::Keep) << true;
        // The stream reads 31, headset.monitor, and the metadata holds node 36 there, so the hold
        // has to be released.
        QTest::newRow("loopback held on the headset by a remembered move")
            << QString() << loopback << loopbackStream.arg(31) << defaults + held.arg(36).arg(31)
            << int(P::Release) << true;
        // Even on the default, a hold is released, because the stream would otherwise stay put at
        // the next switch.
        QTest::newRow("loopback on the default, but held there")
            << QString() << loopback << loopbackStream.arg(30) << defaults + held.arg(36).arg(30)
            << int(P::Release) << true;
        // The hold is already -1 but the stream still reads headset.monitor, so the plan waits for
        // it to be linked again.
        QTest::newRow("loopback released, not linked anew yet")
            << QString() << loopback << loopbackStream.arg(31) << defaults + held.arg(36).arg(-1)
            << int(P::Wait) << true;
        // The stream reads headset.monitor with no hold in the metadata, so the plan waits for the
        // move that is under way.
        QTest::newRow("loopback being moved by the session manager")
            << QString() << loopback << loopbackStream.arg(31) << defaults << int(P::Wait) << true;
        // The remap's stream is on the default, but its target.object property holds it to
        // speakers, so it is released.
        QTest::newRow("remap as pipewire-pulse made it")
            << remapModule << remap << remapStream.arg(30) << defaults << int(P::Release) << true;
        // A -1 entry for node 49 in the metadata overrides the stream's target.object, and the
        // plan keeps it.
        QTest::newRow("remap released") << remapModule << remap << remapStream.arg(30)
                                        << defaults + held.arg(49).arg(-1) << int(P::Keep) << true;
        QTest::newRow("remap moved by an earlier version")
            << remapModule << remap << remapStream.arg(31) << defaults + held.arg(49).arg(31)
            << int(P::Release) << true;
        // Without pw-metadata the stream is not known to follow by itself, so the plan moves it
        // from headset.monitor instead.
        QTest::newRow("loopback held elsewhere, no pw-metadata")
            << QString() << loopback << loopbackStream.arg(31) << QString() << int(P::Move)
            << false;
    }
    void followPlanUnderPipeWire() {
        QFETCH(QString, modules);
        QFETCH(QString, source);
        QFETCH(QString, stream);
        QFETCH(QString, metadata);
        QFETCH(int, action);
        QFETCH(bool, followsByItself);
        const QString info = QStringLiteral("Server Name: PulseAudio (on PipeWire 0.3.65)\n"
                                            "Default Sink: speakers\n");
        // Sources 30 and 31 are the two outputs' monitors; the row's source block follows them.
        const QString sources =
            QStringLiteral("Source #30\n\tName: speakers.monitor\n\tOwner Module: 4294967295\n"
                           "Source #31\n\tName: headset.monitor\n\tOwner Module: 4294967295\n") +
            source;
        // The encoder reading the source: not the source's own stream.
        const QString encoder =
            QStringLiteral("Source Output #64\n\tDriver: PipeWire\n\tOwner Module: n/a\n"
                           "\tSource: %1\n\tProperties:\n\t\tmedia.name = \"ffmpeg\"\n")
                .arg(source.section(QLatin1Char('#'), 1, 1).section(QLatin1Char('\n'), 0, 0));
        const AudioLoopback::FollowPlan plan =
            AudioLoopback::planFollow(info, modules, sources, encoder + stream, metadata);
        QCOMPARE(int(plan.action), action);
        QCOMPARE(plan.followsByItself, followsByItself);
        QCOMPARE(plan.master, QStringLiteral("speakers.monitor"));
        // "Source Output #" is 15 characters, so the next two are the own stream's index: 36 or
        // 54.
        QCOMPARE(plan.output, stream.mid(15, 2).toInt());
        // The node is the stream's object.id, not its index: 36 for the loopback and 49 for the
        // remap, whose index is 54.
        if (action == AudioLoopback::FollowPlan::Release ||
            action == AudioLoopback::FollowPlan::Wait)
            QCOMPARE(plan.node, stream.contains(QLatin1String("loopback-15220")) ? 36 : 49);
    }

    // What "pw-cli ls Node" shows of the loopback: its two nodes, of which
    // the source is the one of that name.
    void pipeWireNodes() {
        // Node 31 is an output and node 34 is the loopback's capture side; only node 33, whose
        // node.name is exactly virtual-audio-capturer, is the source.
        const QString nodes = QStringLiteral(
            "\tid 31, type PipeWire:Interface:Node/3\n \t\tfactory.id = \"18\"\n"
            " \t\tnode.name = \"speakers\"\n \t\tmedia.class = \"Audio/Sink\"\n"
            "\tid 33, type PipeWire:Interface:Node/3\n \t\tclient.id = \"34\"\n"
            " \t\tnode.name = \"virtual-audio-capturer\"\n \t\tmedia.class = \"Audio/Source\"\n"
            "\tid 34, type PipeWire:Interface:Node/3\n"
            " \t\tnode.name = \"virtual-audio-capturer.capture\"\n");
        QCOMPARE(AudioLoopback::pipeWireNodes(nodes), QList<int>{33});
        // Empty input gives an empty list.
        QCOMPARE(AudioLoopback::pipeWireNodes(QString()), QList<int>{});
    }

    // Lines "pactl subscribe" printed around a recording, a new output, a
    // switch of the default output and a volume change.
    void outputChanges_data() {
        // Only changes to the server (default switches), outputs appearing or disappearing, module
        // removal and new sources matter. A sink change, such as a volume change, does not matter,
        // while a new or removed sink does.
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("matters");
        QTest::newRow("the encoder connects") << "Event 'new' on source-output #2" << false;
        QTest::newRow("the source starts running") << "Event 'change' on source #3" << false;
        QTest::newRow("pactl itself") << "Event 'new' on client #6" << false;
        QTest::newRow("a sound moves") << "Event 'change' on sink-input #1" << false;
        QTest::newRow("volume") << "Event 'change' on sink #0" << false;
        QTest::newRow("default output switched") << "Event 'change' on server #4294967295" << true;
        QTest::newRow("output plugged in") << "Event 'new' on sink #2" << true;
        QTest::newRow("output unplugged") << "Event 'remove' on sink #2" << true;
        QTest::newRow("loopback module unloaded") << "Event 'remove' on module #5" << true;
        QTest::newRow("source added") << "Event 'new' on source #4" << true;
        // A line that is not an event does not matter.
        QTest::newRow("not an event") << "Got SIGINT, exiting." << false;
    }
    void outputChanges() {
        QFETCH(QString, line);
        QFETCH(bool, matters);
        QCOMPARE(DefaultOutputWatch::matters(line), matters);
    }

    void userDefaultPa() {
        // No file of the user's: the system script first, then the source once.
        const QString fresh = AudioLoopback::userDefaultPa(QString());
        // Starting from nothing, the file first includes the system script, then loads the source
        // once, following the default monitor.
        QVERIFY(fresh.startsWith(QStringLiteral(".include /etc/pulse/default.pa\n")));
        QCOMPARE(activeLinesWith(fresh, QStringLiteral("source_name=virtual-audio-capturer")), 1);
        QVERIFY(fresh.contains(QStringLiteral("master=@DEFAULT_MONITOR@")));
        // Running it again on its own result changes nothing, so repeated runs never add a second
        // source.
        QCOMPARE(AudioLoopback::userDefaultPa(fresh), fresh);

        // The user's own file is kept as it is and gets the source appended once.
        const QString own =
            QStringLiteral(".include /etc/pulse/default.pa\nload-module module-echo-cancel\n"
                           "# load-module module-remap-source source_name=virtual-audio-capturer");
        const QString appended = AudioLoopback::userDefaultPa(own);
        QVERIFY(appended.startsWith(own + QLatin1Char('\n')));
        QCOMPARE(activeLinesWith(appended, QStringLiteral("source_name=virtual-audio-capturer")),
                 1);
        QCOMPARE(AudioLoopback::userDefaultPa(appended), appended);
        QVERIFY(
            !AudioLoopback::userDefaultPa(QStringLiteral("")).contains(QStringLiteral(".include")));
    }

    // --- desktop facts

    void soundSettingsCommand_data() {
        // The launcher is chosen from the desktop name and from what the check reports as
        // installed.
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("command");
        const QStringList gnomePanel = {QStringLiteral("gnome-control-center"),
                                        QStringLiteral("sound")};
        // The desktop is a colon-separated list; GNOME found within "ubuntu:GNOME" prefers its own
        // panel over pavucontrol, even when both are installed.
        QTest::newRow("GNOME panel first")
            << "ubuntu:GNOME" << QStringList{"pavucontrol", "gnome-control-center"} << gnomePanel;
        QTest::newRow("GNOME without its panel")
            << "GNOME" << QStringList{"pavucontrol"} << QStringList{"pavucontrol"};
        // On KDE the command is systemsettings5 opening kcm_pulseaudio, ahead of pavucontrol.
        QTest::newRow("KDE") << "KDE" << QStringList{"systemsettings5", "pavucontrol"}
                             << QStringList{"systemsettings5", "kcm_pulseaudio"};
        QTest::newRow("unknown desktop")
            << "openbox" << QStringList{"pavucontrol-qt"} << QStringList{"pavucontrol-qt"};
        // With no desktop name, pavucontrol comes before pavucontrol-qt.
        QTest::newRow("no desktop")
            << "" << QStringList{"pavucontrol", "pavucontrol-qt"} << QStringList{"pavucontrol"};
        // When nothing is installed, the command is empty.
        QTest::newRow("nothing installed") << "GNOME" << QStringList{} << QStringList{};
    }
    void soundSettingsCommand() {
        QFETCH(QString, desktop);
        QFETCH(QStringList, installed);
        QFETCH(QStringList, command);
        // Whether a program is installed is decided by the injected check, here a membership test
        // on the row's list.
        QCOMPARE(SoundSettings::command(desktop,
                                        [&](const QString &p) { return installed.contains(p); }),
                 command);
    }

    // Any one of these makes it Wayland: a session type of wayland, a Wayland display name, or
    // Qt's wayland platform.
    void wayland_data() {
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("wayland");
        QTest::newRow("X11 session") << "x11"
                                     << ""
                                     << "xcb" << false;
        QTest::newRow("Wayland session, Qt on XWayland") << "wayland"
                                                         << "wayland-0"
                                                         << "xcb" << true;
        QTest::newRow("Wayland session type only") << "wayland"
                                                   << ""
                                                   << "xcb" << true;
        QTest::newRow("Qt on Wayland") << ""
                                       << ""
                                       << "wayland" << true;
        QTest::newRow("compositor without session type") << ""
                                                         << "wayland-1"
                                                         << "xcb" << true;
        // An explicit x11 session type wins over a Wayland display name that happens to be set.
        QTest::newRow("X11 session with a stray socket") << "x11"
                                                         << "wayland-0"
                                                         << "xcb" << false;
        QTest::newRow("tty") << "tty"
                             << ""
                             << "xcb" << false;
    }
    void wayland() {
        QFETCH(QString, sessionType);
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, platform);
        QFETCH(bool, wayland);
        QCOMPARE(DisplaySession::isWayland(sessionType, waylandDisplay, platform), wayland);
    }
};

// No widgets are built, so the test runs without a GUI application object.
QTEST_GUILESS_MAIN(TestPlatformRules)
#include "test_platform_rules.moc"
