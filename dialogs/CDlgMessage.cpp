#include "dialogs/CDlgMessage.h"

#include "ui_CDlgMessage.h"
#include "widgets/Centring.h"
#include "widgets/WindowDrag.h"

CDlgMessage::CDlgMessage(QWidget *parent, Kind kind, const QString &text)
    : QDialog(parent), ui(std::make_unique<Ui::CDlgMessage>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setWindowModality(Qt::WindowModal);
    WindowDrag::install(this);

    // Plain text keeps its line breaks; text that looks like rich text shows as such.
    ui->textEdit->setText(text);
    if (kind == Notice)
        ui->btnCancel->hide();

    // Centred on the whole desktop, not on the parent.
    Centring::centreOnDesktop(this);
    show();
}

CDlgMessage::CDlgMessage(QWidget *parent, int kind, const QString &text)
    : CDlgMessage(parent, kind == Notice ? Notice : Question, text) {}

CDlgMessage::~CDlgMessage() = default;

void CDlgMessage::on_btnTopClose_clicked() {
    close();
}

void CDlgMessage::on_btnOk_clicked() {
    okChosen = true;
    close();
}

void CDlgMessage::on_btnCancel_clicked() {
    cancelChosen = true;
    close();
}
