#include "recorder/SoundMeters.h"

#include <QProcess>
#include <cmath>

#include "platform/AudioLoopback.h"
#include "platform/SoundLevel.h"

namespace {
// The lines are drawn anew at most this often, all sources at once: each
// wake of the window's thread (and each redraw) costs more than reading the
// peaks, so they are taken in one go rather than as each arrives.
constexpr int RefreshMs = 1000 / SoundLevel::PeaksPerSecond;
// A source that went away is looked for again this often.
constexpr int ReopenMs = 2000;
// Finer than any line on the bar: a change smaller than this redraws nothing.
constexpr double Steps = 200;
} // namespace

struct SoundMeters::Meter {
    SoundSource source;
    QString name;
    SoundLevel level;
    LevelWatch watch;
    int shownStep = 0;
    bool shownSilent = false;
    qint64 lostAt = -1; // when the source went away; -1 while it is read
    Meter(SoundSource s, int silenceMs) : source(s), watch(silenceMs) {}
};

SoundMeters::SoundMeters(QObject *parent) : QObject(parent) {
    clock.start();
    refresh.setInterval(RefreshMs);
    connect(&refresh, &QTimer::timeout, this, &SoundMeters::takePeaks);
}

SoundMeters::~SoundMeters() = default;

QString SoundMeters::bareSourceName(const QString &commandDevice) {
    // Split exactly as the encoder's command is split.
    return QProcess::splitCommand(commandDevice).value(0);
}

void SoundMeters::open(AudioMode mode, const QString &microphoneCommandDevice) {
    close();
    if (recordsSystemSound(mode))
        openMeter(SoundSource::System, AudioLoopback::deviceName());
    if ((mode == AudioMode::Microphone || mode == AudioMode::Both) &&
        microphoneCommandDevice.size() > 1)
        openMeter(SoundSource::Microphone, bareSourceName(microphoneCommandDevice));
    if (!meters.empty())
        refresh.start();
    emit changed();
}

void SoundMeters::openMeter(SoundSource source, const QString &name) {
    if (name.isEmpty())
        return;
    meters.push_back(std::make_unique<Meter>(source, silenceMs));
    Meter &m = *meters.back();
    m.name = name;
    m.watch.setCounting(recording, now());
    connect(&m.level, &SoundLevel::ended, this, [this, &m] { onLost(m); });
    if (!m.level.open(name))
        onLost(m);
}

void SoundMeters::close() {
    refresh.stop();
    const bool had = !meters.empty();
    meters.clear();
    if (had)
        emit changed();
}

void SoundMeters::setRecording(bool on) {
    recording = on;
    for (auto &m : meters)
        m->watch.setCounting(on, now());
    takePeaks();
}

void SoundMeters::setSilenceThreshold(int milliseconds) {
    silenceMs = milliseconds;
}

void SoundMeters::onLost(Meter &m) {
    m.lostAt = now();
    m.watch.sourceLost(now());
    if (m.shownStep != 0) {
        m.shownStep = 0;
        emit changed();
    }
}

void SoundMeters::takePeaks() {
    bool differs = false;
    for (auto &m : meters) {
        const float peak = m->level.takePeak();
        if (peak >= 0) {
            m->lostAt = -1;
            m->watch.addPeak(peak, now());
        } else if (m->lostAt >= 0 && now() - m->lostAt >= ReopenMs) {
            // An unplugged microphone that comes back is read again.
            m->lostAt = now();
            m->level.open(m->name);
        }
        const int step = int(std::lround(m->watch.fraction() * Steps));
        // Also without peaks (a source gone): silence goes on.
        const bool silent = m->source == SoundSource::Microphone && m->watch.silent(now());
        if (step != m->shownStep || silent != m->shownSilent) {
            m->shownStep = step;
            m->shownSilent = silent;
            differs = true;
        }
    }
    if (differs)
        emit changed();
}

QVector<SoundMeterReading> SoundMeters::readings() const {
    QVector<SoundMeterReading> list;
    for (const auto &m : meters)
        list.append({m->source, m->shownStep / Steps, m->shownSilent});
    return list;
}
