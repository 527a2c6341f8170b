// The watermark dialog against real widgets: what it shows, what OK stores,
// and the picture import with its real file chooser, real files and real
// message dialogs.

#include "PrivateHome.h"
#include "TestSupport.h"
#include "dialogs/CDlgMessage.h"
#include "dialogs/Watermark.h"
#include "look/LookHelpers.h"
#include "recorder/WatermarkFiles.h"
#include "recorder/WatermarkSettings.h"
#include "widgets/StyleSheet.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

using LookHelpers::WhenShown;

namespace {

// Finds the dialog's widgets by object name; a missing name stops the whole run with qFatal and
// names the widget, instead of leaving a null pointer to crash later.
struct Form {
    explicit Form(Watermark *d) : dialog(d) {}
    template <typename T> T *get(const char *name) const {
        // findChild searches all descendants, so widgets nested inside layouts and frames are
        // found; if two share a name, the first one found is used.
        T *w = dialog->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    QLineEdit *edit(const char *n) const { return get<QLineEdit>(n); }
    QComboBox *combo(const char *n) const { return get<QComboBox>(n); }
    QRadioButton *radio(const char *n) const { return get<QRadioButton>(n); }
    QPushButton *button(const char *n) const { return get<QPushButton>(n); }
    // Looks at the three radios in a fixed order and returns the name of the first checked one; it
    // returns an empty string when none is checked, as with mode 7.
    QString checkedRadio() const {
        for (const char *n : {"radio_none", "radio_pic", "radio_text"})
            if (radio(n)->isChecked())
                return QLatin1String(n);
        return QString();
    }
    Watermark *dialog;
};

// The bytes of a small real picture, different for each colour.
QByteArray pictureBytes(Qt::GlobalColor colour, const QSize &size = QSize(40, 20)) {
    // A solid-colour RGB32 image encoded as PNG in memory; each colour gives different bytes, so
    // readFile comparisons show which picture ended up at the target.
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return buffer.data();
}

} // namespace

class TestWatermark : public QObject {
    Q_OBJECT

    QWidget *mainWindow = nullptr; // stands in for the main window: parent and its style sheet
    // Created in init() and deleted in cleanup(), so every test starts with an empty home and
    // working directory.
    QTemporaryDir *work = nullptr; // the user's home and the current directory during a test
    // Taken once in initTestCase; cleanup() goes back to it before deleting work, so the process
    // never sits in a removed folder.
    QString savedCwd;

    // Where an import puts the picture: the program's data folder in the home.
    QString dataTarget() const { return WatermarkFiles::picturePath(); }
    // Where a copy made by relative name would land; used only to check that nothing is written
    // there.
    QString cwdTarget() const { return work->path() + "/water.png"; }
    static QString screenshot(const QString &name) {
        // Falls back to the system temp folder when VRN_BUILD_DIR is unset; callers give names
        // without ".png", since it is added here.
        const QString dir =
            qEnvironmentVariable("VRN_BUILD_DIR", QDir::tempPath()) + "/screenshots";
        QDir().mkpath(dir);
        return dir + "/" + name + ".png";
    }

    // Imports through the real chooser; returns the message shown, if any.
    // bypassChecks accepts past the chooser's own checks, as when the file
    // goes away (vanish) or is not a plain file.
    QString importThroughChooser(Watermark *dialog, const QString &path, bool bypassChecks = false,
                                 bool vanish = false, const QString &shot = QString()) {
        // Stays empty when no message dialog appears, which is what callers compare against
        // QString() for a clean import.
        QString message;
        // Both handlers are set up before the btn_pic click below, because the chooser, and any
        // message that follows it, are dealt with while that click is running.
        WhenShown<QFileDialog> chooser([&](QFileDialog *fd) {
            // An empty path stands for a user who cancels the chooser, as in the "cancel" row.
            if (path.isEmpty()) {
                fd->reject();
                return;
            }
            // Typed into the name field, as a user would: selectFile() leaves
            // that field alone once it has the focus.
            QLineEdit *name = fd->findChild<QLineEdit *>("fileNameEdit");
            QVERIFY(name);
            name->setText(path);
            // The file is removed after its name is typed but before the chooser closes, so the
            // dialog receives a path that no longer exists.
            if (vanish)
                QFile::remove(path);
            if (bypassChecks)
                static_cast<QDialog *>(fd)->done(QDialog::Accepted);
            else
                static_cast<QDialog *>(fd)->accept(); // validates like a user's OK
        });
        WhenShown<CDlgMessage> notice([&](CDlgMessage *m) {
            // The text is read, and the screenshot taken, before OK is clicked, because clicking
            // OK closes the message.
            message = m->findChild<QTextEdit *>("textEdit")->toPlainText();
            if (!shot.isEmpty())
                m->grab().save(shot);
            m->findChild<QPushButton *>("btnOk")->click();
        });
        // Pressing the picture button starts the whole import: chooser, then copy, then any
        // message.
        Form(dialog).button("btn_pic")->click();
        // This only warns; the caller's own comparisons then fail with a clearer reason.
        if (!chooser.fired())
            qWarning("file chooser never appeared");
        return message;
    }

private slots:
    void initTestCase() {
        if (!TestSupport::haveDesktop())
            QSKIP("needs the test desktop (tests/env/testenv.sh)");
        // Forces Qt's widget-based file dialog, whose "fileNameEdit" line edit the chooser handler
        // needs; a native dialog has no Qt widgets to find.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        // Parent of every dialog made here, so they take the main style sheet; it is sized and
        // shown before any test opens a dialog.
        mainWindow = new QWidget;
        StyleSheet::apply(mainWindow, ":/Resources/mainwindow.css");
        mainWindow->resize(367, 315);
        mainWindow->show();
        savedCwd = QDir::currentPath();
    }
    void cleanupTestCase() { delete mainWindow; }
    void init() {
        work = new QTemporaryDir;
        QVERIFY(work->isValid());
        // Started from a menu: the working directory is the home.
        PrivateHome::use(work->path());
        // With the working directory set to the home, a copy made by relative name would show up
        // as cwdTarget().
        QVERIFY(QDir::setCurrent(work->path()));
        // Confirms that the picture target lies inside the temporary home, so imports never touch
        // the real user's files.
        QVERIFY(dataTarget().startsWith(work->path() + "/.local/share/"));
    }
    void cleanup() {
        // The directory is changed back first; deleting work then removes the temporary home with
        // all its files.
        QDir::setCurrent(savedCwd);
        delete work;
        work = nullptr;
    }

    void freshRecordShowsDefaults() {
        WatermarkSettings s;
        Watermark dialog(&s, mainWindow);
        Form f(&dialog);
        QVERIFY(dialog.isVisible());
        // The dialog has a fixed size, as wide as the main window.
        QCOMPARE(dialog.size(), QSize(367, 414));
        QCOMPARE(f.checkedRadio(), QString("radio_none"));
        QCOMPARE(f.edit("edit_fontSize")->text(), QString("36"));
        QCOMPARE(f.combo("cbox_fontColor")->currentText(), QString("白色"));
        QCOMPARE(f.combo("cbox_posText")->currentText(), QString("右上角"));
        QCOMPARE(f.combo("cbox_posPic")->currentText(), QString("右上角"));
        QVERIFY(f.edit("edit_text")->text().isEmpty());
        QVERIFY(f.edit("edit_pic")->text().isEmpty());
        // The picture name can only be set by an import, not typed.
        QVERIFY(f.edit("edit_pic")->isReadOnly());
        // The index order is what the encoder's filter text relies on.
        const QStringList colours{"黑色", "白色", "红色", "黄色", "绿色"};
        const QStringList corners{"右上角", "左上角", "右下角", "左下角"};
        // Only the first five colour texts are checked; the number of colour items is not.
        for (int i = 0; i < colours.size(); ++i)
            QCOMPARE(f.combo("cbox_fontColor")->itemText(i), colours[i]);
        for (const char *c : {"cbox_posText", "cbox_posPic"}) {
            QCOMPARE(f.combo(c)->count(), corners.size());
            for (int i = 0; i < corners.size(); ++i)
                QCOMPARE(f.combo(c)->itemText(i), corners[i]);
        }
    }

    // Each row gives the typed text and size, the colour and corner indices, the mode expected
    // after OK (2, text), and the size as it is stored.
    void okStoresAndReopeningShowsTheSame_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("colour");
        QTest::addColumn<int>("posText");
        QTest::addColumn<int>("posPic");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("storedSize");
        QTest::newRow("text abc, red, bottom left") << "abc"
                                                    << "20" << 2 << 3 << 0 << 2 << 20;
        QTest::newRow("corners kept apart") << "x"
                                            << "36" << 4 << 1 << 2 << 2 << 36;
        // Quotes and colons must be stored exactly as typed.
        QTest::newRow("quotes and colons") << "a:'b'\"c\""
                                           << "12" << 0 << 2 << 3 << 2 << 12;
    }
    void okStoresAndReopeningShowsTheSame() {
        QFETCH(QString, text);
        QFETCH(QString, size);
        QFETCH(int, colour);
        QFETCH(int, posText);
        QFETCH(int, posPic);
        QFETCH(int, mode);
        QFETCH(int, storedSize);
        WatermarkSettings s;
        {
            Watermark dialog(&s, mainWindow);
            Form f(&dialog);
            // No radio is clicked: typing a text is what selects text mode.
            QTest::keyClicks(f.edit("edit_text"), text);
            // Cleared first so the default "36" is replaced rather than added to, which would
            // give, say, "3620" from "20".
            f.edit("edit_fontSize")->clear();
            QTest::keyClicks(f.edit("edit_fontSize"), size);
            f.combo("cbox_fontColor")->setCurrentIndex(colour);
            f.combo("cbox_posText")->setCurrentIndex(posText);
            f.combo("cbox_posPic")->setCurrentIndex(posPic);
            // OK hides the dialog and writes the record; the block then destroys the dialog, so
            // the checks below read only the record.
            f.button("btn_ok")->click();
            QVERIFY(!dialog.isVisible());
        }
        QCOMPARE(s.mode, mode);
        QCOMPARE(s.text, text);
        QCOMPARE(s.fontSize, storedSize);
        QCOMPARE(s.fontColor, colour);
        QCOMPARE(s.posText, posText);
        QCOMPARE(s.posPic, posPic);
        // Storing a text watermark leaves the picture name empty.
        QVERIFY(s.pic.isEmpty());

        // A second dialog built on the same record must show exactly what OK stored.
        Watermark again(&s, mainWindow);
        Form f(&again);
        QCOMPARE(f.checkedRadio(), QString("radio_text"));
        QCOMPARE(f.edit("edit_text")->text(), text);
        QCOMPARE(f.edit("edit_fontSize")->text(), QString::number(storedSize));
        QCOMPARE(f.combo("cbox_fontColor")->currentIndex(), colour);
        QCOMPARE(f.combo("cbox_posText")->currentIndex(), posText);
        QCOMPARE(f.combo("cbox_posPic")->currentIndex(), posPic);
    }

    void loadingDoesNotChangeTheMode() {
        // A stored text with mode picture: loading the text must not flip it.
        WatermarkSettings s;
        // Mode 1 together with a stored text: showing that text in its field must not switch the
        // dialog to text mode.
        s.mode = 1;
        s.text = "kept";
        s.pic = "logo.png";
        Watermark dialog(&s, mainWindow);
        Form f(&dialog);
        QCOMPARE(f.checkedRadio(), QString("radio_pic"));
        QCOMPARE(f.edit("edit_pic")->text(), QString("logo.png"));
        f.button("btn_ok")->click();
        QCOMPARE(s.mode, 1);
        QCOMPARE(s.pic, QString("logo.png"));
    }

    void typingPicksTextAndEmptyingPicksNone_data() {
        QTest::addColumn<int>("startMode");
        QTest::newRow("from none") << 0;
        QTest::newRow("from picture") << 1;
    }
    // After "ab" the first backspace leaves "a", so text mode stays; the second empties the field
    // and switches to none, even from picture mode; OK then stores 0.
    void typingPicksTextAndEmptyingPicksNone() {
        QFETCH(int, startMode);
        WatermarkSettings s;
        s.mode = startMode;
        Watermark dialog(&s, mainWindow);
        Form f(&dialog);
        QTest::keyClicks(f.edit("edit_text"), "ab");
        QCOMPARE(f.checkedRadio(), QString("radio_text"));
        QTest::keyClick(f.edit("edit_text"), Qt::Key_Backspace);
        QCOMPARE(f.checkedRadio(), QString("radio_text"));
        QTest::keyClick(f.edit("edit_text"), Qt::Key_Backspace);
        QCOMPARE(f.checkedRadio(), QString("radio_none"));
        f.button("btn_ok")->click();
        QCOMPARE(s.mode, 0);
    }

    void pictureWithoutImportIsAccepted() {
        WatermarkSettings s;
        Watermark dialog(&s, mainWindow);
        Form f(&dialog);
        QRadioButton *pic = f.radio("radio_pic");
        // A real mouse press rather than setChecked, so the dialog gets the same signals as from a
        // user.
        QTest::mouseClick(pic, Qt::LeftButton, Qt::NoModifier, QPoint(6, pic->height() / 2));
        QVERIFY(pic->isChecked());
        f.button("btn_ok")->click();
        QCOMPARE(s.mode, 1);
        // Picture mode is accepted with no picture imported: mode 1 is stored with an empty name.
        QVERIFY(s.pic.isEmpty());
    }

    void unknownModeChecksNothingAndIsKept() {
        WatermarkSettings s;
        // 7 is none of the three modes: no radio is checked, and OK writes 7 back unchanged.
        s.mode = 7;
        Watermark dialog(&s, mainWindow);
        Form f(&dialog);
        QVERIFY(f.checkedRadio().isEmpty());
        f.button("btn_ok")->click();
        QCOMPARE(s.mode, 7);
    }

    void cancelAndCloseKeepTheRecord_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("cancel") << "btn_cancel";
        QTest::newRow("title close") << "btn_close";
    }
    // Both the cancel button and the title-bar close must throw away the edits made below.
    void cancelAndCloseKeepTheRecord() {
        QFETCH(QString, button);
        WatermarkSettings s;
        Watermark dialog(&s, mainWindow);
        Form f(&dialog);
        QTest::keyClicks(f.edit("edit_text"), "changed");
        f.edit("edit_fontSize")->setText("99");
        f.combo("cbox_posPic")->setCurrentIndex(3);
        // Form::button takes a const char *, so the name is converted to Latin-1 here.
        f.button(button.toLatin1().constData())->click();
        QVERIFY(!dialog.isVisible());
        // A default-built record holds the values an untouched record must still have.
        const WatermarkSettings fresh;
        QCOMPARE(s.mode, fresh.mode);
        QCOMPARE(s.text, fresh.text);
        QCOMPARE(s.fontSize, fresh.fontSize);
        QCOMPARE(s.posPic, fresh.posPic);
    }

    void importCopiesToTheDataFolderAndReplaces() {
        QTemporaryDir pictures;
        // A folder with a space and Chinese characters, as users have them.
        const QString folder = pictures.path() + "/我的 图片";
        QVERIFY(QDir().mkpath(folder));
        // The copy always goes to dataTarget(), whatever the source is called; edit_pic shows the
        // source's own file name.
        const QString first = folder + "/logo.png", second = folder + "/标志 2.png";
        const QByteArray firstPicture = pictureBytes(Qt::red);
        const QByteArray secondPicture = pictureBytes(Qt::blue);
        QVERIFY(TestSupport::writeFile(first, firstPicture));
        QVERIFY(TestSupport::writeFile(second, secondPicture));

        WatermarkSettings s;
        {
            Watermark dialog(&s, mainWindow);
            Form f(&dialog);
            QCOMPARE(importThroughChooser(&dialog, first), QString());
            QCOMPARE(f.edit("edit_pic")->text(), QString("logo.png"));
            QCOMPARE(f.checkedRadio(), QString("radio_pic"));
            QCOMPARE(TestSupport::readFile(dataTarget()), firstPicture);

            // The second import overwrites the same target and leaves the first source as it was.
            QCOMPARE(importThroughChooser(&dialog, second), QString());
            QCOMPARE(f.edit("edit_pic")->text(), QString("标志 2.png"));
            QCOMPARE(TestSupport::readFile(dataTarget()), secondPicture);
            QCOMPARE(TestSupport::readFile(first), firstPicture); // the source stays
            f.button("btn_ok")->click();
        }
        QCOMPARE(s.mode, 1);
        QCOMPARE(s.pic, QString("标志 2.png"));
        // Nothing is written into the working directory (the home) or beside the program.
        QVERIFY(!QFileInfo::exists(cwdTarget()));
        // Also checks that nothing was written beside the program's binary.
        QVERIFY(!QFileInfo::exists(QCoreApplication::applicationDirPath() + "/water.png"));
    }

    void cancelAfterImportKeepsRecordButLeavesNewPicture() {
        QTemporaryDir pictures;
        const QString source = pictures.path() + "/new.png";
        QVERIFY(TestSupport::writeFile(source, pictureBytes(Qt::green)));
        // The target already holds a yellow picture; the import replaces it with green.
        QVERIFY(TestSupport::writeFile(dataTarget(), pictureBytes(Qt::yellow)));
        WatermarkSettings s;
        Watermark dialog(&s, mainWindow);
        QCOMPARE(importThroughChooser(&dialog, source), QString());
        // Cancel keeps the record at its defaults, but the copy was made during the import, not at
        // OK, so the green picture stays at the target.
        Form(&dialog).button("btn_cancel")->click();
        QCOMPARE(s.mode, 0);
        QVERIFY(s.pic.isEmpty());
        QCOMPARE(TestSupport::readFile(dataTarget()), pictureBytes(Qt::green));
    }

    // Each row names a situation, the exact message with its code, and the radio checked after the
    // failure.
    void importErrorsShowTheirCode_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("radioAfter");
        QTest::newRow("80 chooser cancelled") << "cancel"
                                              << "图片文件不存在！\n错误代码：80"
                                              << "radio_text";
        QTest::newRow("81 file gone") << "vanished"
                                      << "图片文件不存在！\n错误代码：81"
                                      << "radio_text";
        QTest::newRow("82 old copy stuck") << "stuck"
                                           << "图片文件操作失败！\n错误代码：82\n"
                                           << "radio_none";
        QTest::newRow("83 copy fails") << "no data folder"
                                       << "图片文件打开失败！\n错误代码：83\n"
                                       << "radio_none";
    }
    void importErrorsShowTheirCode() {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        QFETCH(QString, radioAfter);
        QTemporaryDir pictures;
        // Left empty in the "cancel" row, which makes the chooser handler reject.
        QString chosen;
        bool bypass = false;
        bool vanish = false;
        if (situation == "vanished") {
            chosen = pictures.path() + "/gone.png";
            QVERIFY(TestSupport::writeFile(chosen, pictureBytes(Qt::red)));
            bypass = vanish = true;
        } else if (situation == "stuck") {
            chosen = pictures.path() + "/ok.png";
            QVERIFY(TestSupport::writeFile(chosen, pictureBytes(Qt::red)));
            // A non-empty folder where the old copy should be cannot be removed.
            QVERIFY(QDir().mkpath(dataTarget() + "/inside"));
        } else if (situation == "no data folder") {
            chosen = pictures.path() + "/ok.png";
            QVERIFY(TestSupport::writeFile(chosen, pictureBytes(Qt::red)));
            // A file where the data folder should be: nothing can be copied
            // into it (root writes every folder, so permissions cannot show this).
            const QString data = QFileInfo(dataTarget()).path();
            QVERIFY(QDir().mkpath(QFileInfo(data).path()));
            QVERIFY(TestSupport::writeFile(data, "not a folder"));
        }
        WatermarkSettings s;
        // Text mode with an earlier picture name: after any failure edit_pic still shows that
        // name, the dialog stays open, and cancelling keeps mode 2.
        s.mode = 2;
        s.text = "before";
        s.pic = "earlier.png";
        Watermark dialog(&s, mainWindow);
        Form f(&dialog);
        QCOMPARE(importThroughChooser(&dialog, chosen, bypass, vanish), message);
        QCOMPARE(f.checkedRadio(), radioAfter);
        QCOMPARE(f.edit("edit_pic")->text(), QString("earlier.png"));
        QVERIFY(dialog.isVisible());
        f.button("btn_cancel")->click();
        QCOMPARE(s.mode, 2);
    }

    // A file that is no picture is refused when chosen, named, and nothing
    // changes: the copy in place and the choice in the dialog stay.
    void notAPictureIsRefusedNamingIt_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const QByteArray png = pictureBytes(Qt::red, QSize(300, 200));
        QTest::newRow("text named .png")
            << QByteArray("just some text\n") << "这不是图片文件，或图片格式不受支持。";
        // The first half of a valid PNG, so the file starts like a picture but cannot be read to
        // the end.
        QTest::newRow("cut-off PNG") << png.left(png.size() / 2) << "图片文件已损坏。";
        QTest::newRow("empty file") << QByteArray() << "这不是图片文件，或图片格式不受支持。";
    }
    void notAPictureIsRefusedNamingIt() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QTemporaryDir pictures;
        const QString chosen = pictures.path() + "/我的 logo.png";
        QVERIFY(TestSupport::writeFile(chosen, bytes));
        QVERIFY(QDir().mkpath(QFileInfo(dataTarget()).path()));
        QVERIFY(TestSupport::writeFile(dataTarget(), pictureBytes(Qt::blue)));
        WatermarkSettings s;
        s.mode = 1;
        s.pic = "earlier.png";
        Watermark dialog(&s, mainWindow);
        Form f(&dialog);
        // One screenshot per data row, named after its tag.
        const QString message = importThroughChooser(
            &dialog, chosen, false, false,
            screenshot("watermark_not_a_picture_" + QString(QTest::currentDataTag())));
        // The message gives a fixed first line, the full chosen path, the reason and a final line
        // of advice.
        QCOMPARE(message, "无法读取水印图片：\n" + chosen + "\n" + reason +
                              "\n请选择一张完好的图片（PNG、JPG等）。");
        QCOMPARE(f.checkedRadio(), QString("radio_pic"));
        QCOMPARE(f.edit("edit_pic")->text(), QString("earlier.png"));
        // The blue copy already at the target is untouched by a refused import.
        QCOMPARE(TestSupport::readFile(dataTarget()), pictureBytes(Qt::blue));
    }

    // A picture larger than the desktop leaves room for is stored scaled to
    // fit it: the encoder held an 8000 x 8000 one whole for every frame.
    void hugePictureIsStoredScaled() {
        QTemporaryDir pictures;
        const QString chosen = pictures.path() + "/huge.png";
        {
            // A square grey picture, saved inside this block so the large image is freed before
            // the import.
            QImage huge(8000, 8000, QImage::Format_Grayscale8);
            huge.fill(200);
            QVERIFY(huge.save(chosen));
        }
        WatermarkSettings s;
        Watermark dialog(&s, mainWindow);
        QCOMPARE(importThroughChooser(&dialog, chosen), QString());
        QCOMPARE(Form(&dialog).edit("edit_pic")->text(), QString("huge.png"));
        const QSize frame = Watermark::largestFrame();
        QCOMPARE(frame, QSize(1920, 1080)); // the test desktop
        // The room beside the corner's margins: 1792 x 1008, kept square.
        QImageReader stored(dataTarget());
        QCOMPARE(stored.format(), QByteArray("png"));
        // The square source is scaled to the shorter side of 1792 x 1008 and stays square, so 8000
        // becomes 1008.
        QCOMPARE(stored.size(), QSize(1008, 1008));
        // The grey value survives scaling, and the stored file is still a PNG.
        QCOMPARE(qGray(stored.read().pixel(500, 500)), 200);
    }

    // A font size that is no size drew no watermark at all: refused while a
    // text is chosen, with a message; the record keeps what it had.
    void badFontSizeIsRefused_data() {
        QTest::addColumn<QString>("typed");
        // The field filters what is typed: letters are dropped, a minus sign is dropped, and at
        // most three digits are kept, so "99999" becomes "999".
        QTest::addColumn<QString>("shown"); // what the field takes of it
        QTest::newRow("letters") << "abc"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("zero") << "0"
                              << "0";
        QTest::newRow("too small") << "5"
                                   << "5";
        QTest::newRow("too large") << "301"
                                   << "301";
        QTest::newRow("sign and digits") << "-20"
                                         << "20"; // taken as 20: accepted
        QTest::newRow("long number") << "99999"
                                     << "999";
    }
    void badFontSizeIsRefused() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        WatermarkSettings s;
        // 40 is the size the record must keep when the typed size is refused.
        s.fontSize = 40;
        Watermark dialog(&s, mainWindow);
        Form f(&dialog);
        // Typing a text selects text mode, which is the only mode in which the size is checked.
        QTest::keyClicks(f.edit("edit_text"), "mark");
        f.edit("edit_fontSize")->clear();
        QTest::keyClicks(f.edit("edit_fontSize"), typed);
        QCOMPARE(f.edit("edit_fontSize")->text(), shown);
        QString message;
        WhenShown<CDlgMessage> notice([&](CDlgMessage *m) {
            message = m->findChild<QTextEdit *>("textEdit")->toPlainText();
            m->grab().save(screenshot("watermark_bad_font_size"));
            m->findChild<QPushButton *>("btnOk")->click();
        });
        f.button("btn_ok")->click();
        // Of all the rows, only the one the field turns into "20" holds a size the dialog accepts;
        // every other row is refused.
        const bool good = shown == "20";
        QCOMPARE(message, good ? QString() : QString("字体大小须是6到300之间的整数。"));
        // A refusal keeps the dialog open, leaves the size at 40 and the mode at its default 0,
        // and puts the focus back in the size field.
        QCOMPARE(dialog.isVisible(), !good);
        QCOMPARE(s.fontSize, good ? 20 : 40);
        QCOMPARE(s.mode, good ? 2 : 0);
        if (!good)
            QCOMPARE(dialog.focusWidget(), static_cast<QWidget *>(f.edit("edit_fontSize")));
    }

    // With a picture or no watermark chosen the size is not in use: an empty
    // field does not hold the dialog up, and the last good size stays.
    void badFontSizeOutsideTextModeKeepsTheOldOne() {
        WatermarkSettings s;
        s.fontSize = 40;
        Watermark dialog(&s, mainWindow);
        Form f(&dialog);
        // The size field is emptied, but picture mode is chosen, so OK closes the dialog and the
        // stored size stays 40.
        f.edit("edit_fontSize")->clear();
        f.radio("radio_pic")->setChecked(true);
        f.button("btn_ok")->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(s.mode, 1);
        QCOMPARE(s.fontSize, 40);
    }

    void errorMessageShowsOnTwoLines() {
        CDlgMessage m(mainWindow, CDlgMessage::Notice, "图片文件操作失败！\n错误代码：82\n");
        QTextEdit *text = m.findChild<QTextEdit *>("textEdit");
        // The message ends in a newline, so the document may hold a third, empty block; only the
        // first two are compared.
        QVERIFY(text->document()->blockCount() >= 2);
        QCOMPARE(text->document()->findBlockByNumber(0).text(), QString("图片文件操作失败！"));
        QCOMPARE(text->document()->findBlockByNumber(1).text(), QString("错误代码：82"));
    }

    // Choosing the imported copy itself as the picture: removing the target
    // first would destroy the source.
    void importingTheCopyItselfKeepsIt_data() {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("the copy") << false;
        QTest::newRow("through a link") << true;
    }
    void importingTheCopyItselfKeepsIt() {
        QFETCH(bool, throughLink);
        // The target holds cyan, and the source is either the target itself or a symbolic link to
        // it.
        QVERIFY(TestSupport::writeFile(dataTarget(), pictureBytes(Qt::cyan)));
        QString source = dataTarget();
        if (throughLink) {
            source = work->filePath("link.png");
            QVERIFY(QFile::link(dataTarget(), source));
        }
        WatermarkSettings s;
        Watermark dialog(&s, mainWindow);
        QCOMPARE(importThroughChooser(&dialog, source), QString());
        // edit_pic shows the name of the chosen file, so the link row shows "link.png".
        QCOMPARE(Form(&dialog).edit("edit_pic")->text(), QFileInfo(source).fileName());
        QCOMPARE(TestSupport::readFile(dataTarget()), pictureBytes(Qt::cyan));
        // The target must still be a plain file with the cyan bytes, not replaced by a link.
        QVERIFY(!QFileInfo(dataTarget()).isSymLink());
    }

    void dragMovesFromSurfaceNotFromControls() {
        WatermarkSettings s;
        Watermark dialog(&s, mainWindow);
        dialog.move(200, 200);
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // QTRY_COMPARE waits until the window system has applied the move.
        QTRY_COMPARE(dialog.pos(), QPoint(200, 200));
        QLabel *title = dialog.findChild<QLabel *>("label_version");
        // The grip is 5 px inside the title label, given in the dialog's own coordinates.
        const QPoint grip = title->mapTo(&dialog, QPoint(5, 5));

        // Mouse events go straight to the dialog with both local and global positions; the button
        // that caused the event is always the left one, and only the held buttons change.
        auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButtons held) {
            QMouseEvent e(type, local, dialog.mapToGlobal(local), Qt::LeftButton, held,
                          Qt::NoModifier);
            QApplication::sendEvent(&dialog, &e);
        };
        send(QEvent::MouseButtonPress, grip, Qt::LeftButton);
        send(QEvent::MouseMove, grip + QPoint(40, 30), Qt::LeftButton);
        // Compared at once with no waiting: a press followed by a move of (40, 30) moves the
        // dialog from (200, 200) to (240, 230).
        QCOMPARE(dialog.pos(), QPoint(240, 230));
        send(QEvent::MouseButtonRelease, grip + QPoint(40, 30), Qt::NoButton);
        const QPoint after = dialog.pos();
        // After the release, a move with no button held leaves the dialog where it is.
        send(QEvent::MouseMove, grip + QPoint(90, 90), Qt::NoButton);
        QCOMPARE(dialog.pos(), after);

        // A press that a button takes does not start a drag.
        QPushButton *ok = dialog.findChild<QPushButton *>("btn_ok");
        // The press goes to the OK button, which takes it, so the dialog never sees a press and
        // cannot start a drag.
        QTest::mousePress(ok, Qt::LeftButton);
        // A move with the left button held, sent to the dialog itself, must still not move it.
        QMouseEvent move(QEvent::MouseMove, QPoint(5, 5), ok->mapToGlobal(QPoint(60, 60)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &move);
        QCOMPARE(dialog.pos(), after);
        // Releases the button so it does not stay pressed when the test ends.
        QTest::mouseRelease(ok, Qt::LeftButton);
    }
};

QTEST_MAIN(TestWatermark)
#include "test_watermark.moc"
