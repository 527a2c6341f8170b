#pragma once

#include <QObject>
#include <QString>

// The loudness of one sound server source, read beside whatever else records
// it: the server itself takes the peak of each 100 ms (its peak detection),
// so only 10 small numbers a second reach this process. The server's own
// thread reads them and keeps the loudest; the owner takes it when it draws,
// so the owner's thread is not woken for each one (every wake of a window's
// thread costs as much as the reading itself). No sound server headers leak
// out of here.
class SoundLevel : public QObject {
    Q_OBJECT
public:
    // Peaks a second, one per piece the server sends: what a level line
    // needs to look live, at a cost of well under 0.1 % of a core.
    static constexpr int PeaksPerSecond = 10;

    explicit SoundLevel(QObject *parent = nullptr);
    ~SoundLevel() override;

    // Starts reading the source of that bare server name (not quoted for a
    // command line). Returns false when it cannot even begin; a server or
    // source that is missing is reported by `ended` instead. Reading again
    // closes the earlier source first.
    bool open(const QString &sourceName);
    // Stops reading; no signal comes after this returns.
    void close();
    bool isOpen() const;
    QString sourceName() const { return source; }

    // The highest sample since the last call, 0 (silence) to 1 (full scale);
    // -1 when no piece has come since (or none is read).
    float takePeak();

signals:
    // The source or the server went away (unplugged, server lost), or was
    // never there: nothing more comes until it is opened again.
    void ended();

private:
    struct Reader;
    Reader *reader = nullptr; // lives in the server thread's callbacks
    QString source;
};
