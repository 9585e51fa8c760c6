/*
 * Builds and shows the rule hint windows. caption_of and text_of pick the wording, one for hints 1
 * and 2 and another for the rest. HintDialog lays out fixed-size controls and shrinks the text's
 * font until it fits. show_hint runs the window modally and stores the "Tip"+n setting when its
 * box is ticked.
 */
#include "app/hint_dialog.h"
#include "app/program.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

namespace qz {

namespace {

QString caption_of(int n)
{
    // Numbers up to 2 share the multiple-capture caption and text; any higher number gets the
    // invalid-play wording.
    return n <= 2 ? QStringLiteral(" Presa multipla") : QStringLiteral(" Giocata non valida");
}

QString text_of(int n)
{
    return n <= 2 ? QStringLiteral("La carta selezionata consente di effettuare diverse prese.\n"
                                   "Fare click sulle carte a tavola fino ad ottenere la presa voluta.")
                  : QStringLiteral("Quando possibile, occorre rispondere al gioco con una carta dello stesso seme.");
}

QString setting_of(int n)
{
    return QStringLiteral("Tip") + QString::number(n);
}

} // namespace

void fit_label_font(QLabel *label, int smallest_px)
{
    QFont f = label->font();
    // A font sized in points reports a pixel size of -1. Its metric height becomes the starting
    // pixel size, so the loop can step down one pixel at a time.
    if (f.pixelSize() <= 0)
        f.setPixelSize(QFontMetrics(f).height());
    const int flags = label->wordWrap() ? int(Qt::TextWordWrap) : 0;
    const QRect box = label->contentsRect();
    // The loop stops at smallest_px even if the text still doesn't fit.
    while (f.pixelSize() > smallest_px) {
        // The measuring rectangle is very tall, so only the width constrains wrapping. The result
        // is then checked against both the width and the height of the label's contents.
        const QRect need = QFontMetrics(f).boundingRect(QRect(0, 0, box.width(), 10000), flags, label->text());
        if (need.width() <= box.width() && need.height() <= box.height())
            break;
        f.setPixelSize(f.pixelSize() - 1);
    }
    label->setFont(f);
}

HintDialog::HintDialog(Program &program, int n, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_n(n)
{
    // The object name carries the hint number, for example Tooltip3.
    setObjectName(QStringLiteral("Tooltip") + QString::number(n));
    setWindowTitle(caption_of(n));
    setFixedSize(261, 175);
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);

    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("Picture1"));
    box->setGeometry(8, 16, 161, 121);
    box->setAutoFillBackground(true);
    QPalette pal = box->palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    box->setPalette(pal);

    auto *picture = new QLabel(box);
    picture->setPixmap(QPixmap::fromImage(program.art.hint_picture));
    picture->setGeometry(4, 4, 153, 42);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    auto *label = new QLabel(text_of(n), box);
    label->setObjectName(QStringLiteral("Label2"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(4, 48, 149, 67);
    // Called after the text, wrapping and geometry are set, because the fit is measured against
    // the label's contents rectangle.
    fit_label_font(label);

    m_ok = new QPushButton(QStringLiteral("&OK"), this);
    m_ok->setObjectName(QStringLiteral("Command1"));
    m_ok->setGeometry(176, 16, 72, 30);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

    m_check = new QCheckBox(QStringLiteral("Non mostrare più questo messaggio"), this);
    m_check->setObjectName(QStringLiteral("Check"));
    m_check->setGeometry(8, 144, 233, 16);
    m_check->setChecked(false);
}

void show_hint(Program &program, int n)
{
    if (n < 1 || n > 4 || program.settings.get(setting_of(n)) == QLatin1String("yes"))
        return;
    HintDialog dialog(program, n, program.dialogs.parent);
    program.dialogs.exec(&dialog);
    // The box is read after exec returns, whichever way the window was closed.
    if (dialog.check_box()->isChecked())
        program.settings.put(setting_of(n), QStringLiteral("yes"));
}

} // namespace qz
