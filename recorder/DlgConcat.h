#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <memory>

#include "recorder/SegmentJoiner.h"

namespace Ui {
class DlgConcat;
}

// Finishes a recording under a small progress dialog: it shows the progress
// of the join, which starts in the constructor and does its work away from
// the dialog, so the dialog shows at once. The owner runs it with exec(),
// which returns when the join has ended, and then asks succeeded().
class DlgConcat : public QDialog {
    Q_OBJECT
public:
    static constexpr int DialogWidth = 250;
    static constexpr int DialogHeight = 100;

    DlgConcat(const QString &outputPath, const QStringList &segmentList, QWidget *parent = nullptr);
    ~DlgConcat() override;

    // True when the output holds the whole recording (segments removed).
    bool succeeded() const { return joiner.succeeded(); }
    // True when the segments differed and had to be re-encoded.
    bool reencoded() const { return joiner.reencoded(); }
    // What the copy wrote (frames, length); empty after a re-encode.
    SegmentCopy::Result copyResult() const { return joiner.copyResult(); }

    int exec() override;
    // Escape does not close it while the work runs ("请勿关闭"): a recording
    // is never left half finished.
    void reject() override;

private slots:
    // The join has ended, whatever its result.
    void on_FinishFFmpeg();
    // A chunk of the re-encoding encoder's text: copied to the debug channel,
    // the one diagnostic the program writes.
    void on_ReadyRead(QString text);

private:
    void endEarly(const QString &why);

    std::unique_ptr<Ui::DlgConcat> ui;
    SegmentJoiner joiner;
    bool ended = false;
};
