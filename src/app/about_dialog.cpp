/*
 * The About window and the address handling behind its two links. openable_url turns an
 * operator-written address into a mailto, http or https URL, or an empty one. Program::open_url
 * hands that URL to an injected opener, or else to the desktop. The dialog's mail label and Web
 * site button pass the program's contact address and web site to open_url and show an error box
 * when it returns false. Widgets sit at fixed pixel positions, and each link is disabled when its
 * address is empty.
 */
#include "app/about_dialog.h"
#include "app/hint_dialog.h"
#include "app/program.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>

namespace qz {

namespace {

// The etched line between the texts and the buttons.
class EtchedLine : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // A grey row over a white row gives a two-pixel etched rule, so the widget is given a height
    // of 2.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(QColor(128, 128, 128));
        p.drawLine(0, 0, width() - 1, 0);
        p.setPen(Qt::white);
        p.drawLine(0, 1, width() - 1, 1);
    }
};

// The label is owned by parent. Callers set its object name on the returned pointer.
QLabel *centred_line(const QString &text, const QRect &where, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->setGeometry(where);
    fit_label_font(label);
    return label;
}

} // namespace

QUrl openable_url(const QString &address)
{
    const QString text = address.trimmed();
    // Operators write bare addresses: "name@host" and "host" or "host/path".
    const QString host = QStringLiteral("[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?"
                                               "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)+");
    const QRegularExpression bare_web(QStringLiteral("^") + host + QStringLiteral("(?::[0-9]{1,5})?(?:/[^\\s\\\\]*)?$"));
    const QRegularExpression bare_mail(QStringLiteral("^[A-Za-z0-9._%+-]+@") + host + QStringLiteral("$"));
    QUrl url;
    if (bare_mail.match(text).hasMatch())
        url = QUrl(QStringLiteral("mailto:") + text, QUrl::StrictMode);
    else if (bare_web.match(text).hasMatch())
        url = QUrl(QStringLiteral("http://") + text, QUrl::StrictMode);
    else
        url = QUrl(text, QUrl::StrictMode);
    // StrictMode makes malformed text invalid rather than silently corrected, and that gives an
    // empty result.
    if (!url.isValid())
        return QUrl();
    const QString scheme = url.scheme().toLower();
    // mailto must carry an address in its path. http and https must name a host. Every other
    // scheme, such as file, yields an empty URL.
    if (scheme == QLatin1String("mailto") && !url.path().isEmpty())
        return url;
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty())
        return url;
    return QUrl();
}

bool Program::open_url(const QString &address)
{
    const QUrl url = openable_url(address);
    if (url.isEmpty())
        return false;
    // When open_with_desktop is set it replaces QDesktopServices. An unopenable address returns
    // false before either is called.
    return open_with_desktop ? open_with_desktop(url) : QDesktopServices::openUrl(url);
}

AboutDialog::AboutDialog(Program &program, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_program(program)
{
    setObjectName(QStringLiteral("about"));
    setWindowTitle(QStringLiteral(" About..."));
    // The size matches the hard-coded geometries below, which assume a 274 by 215 client area.
    setFixedSize(274, 215);
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("picIcon"));
    icon->setGeometry(16, 16, 242, 56);
    icon->setPixmap(QPixmap::fromImage(program.art.logo));

    centred_line(QStringLiteral("Quarzetto 1.00 - Quarzetto team"), QRect(8, 80, 257, 17), this)
        ->setObjectName(QStringLiteral("lblVersion"));
    centred_line(QStringLiteral("(C) 2025-2026 - Tutti i diritti riservati"), QRect(8, 96, 257, 17), this)
        ->setObjectName(QStringLiteral("lblDescription"));

    auto *info = new QLabel(QStringLiteral("info, bugs, etc:"), this);
    info->setObjectName(QStringLiteral("Label2"));
    info->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    info->setGeometry(14, 112, 121, 17);

    m_mailto = new QLabel(QStringLiteral("Quarzetto team"), this);
    m_mailto->setObjectName(QStringLiteral("mailto"));
    m_mailto->setTextFormat(Qt::PlainText);
    m_mailto->setGeometry(140, 112, 73, 17);
    QFont link = font();
    link.setUnderline(true);
    m_mailto->setFont(link);
    fit_label_font(m_mailto);
    QPalette pal = m_mailto->palette();
    pal.setColor(QPalette::WindowText, QColor(0, 0, 192));
    pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(128, 128, 128));
    m_mailto->setPalette(pal);
    m_mailto->setCursor(QCursor(program.art.hand_cursor, 7, 7));
    // The label has no clicked signal, so its presses are caught in eventFilter.
    m_mailto->installEventFilter(this);

    centred_line(QStringLiteral("this program is intended for ricreative purposes only"), QRect(8, 128, 257, 17),
                 this)
        ->setObjectName(QStringLiteral("Label1"));

    auto *line = new EtchedLine(this);
    line->setGeometry(16, 150, 242, 2);

    m_website = new QPushButton(QStringLiteral("Web site"), this);
    m_website->setObjectName(QStringLiteral("website"));
    m_website->setGeometry(16, 162, 72, 30);
    m_website->setAutoDefault(false);
    connect(m_website, &QPushButton::clicked, this, &AboutDialog::open_web_site);

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("cmdOK"));
    m_ok->setGeometry(186, 162, 72, 30);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

    m_mailto->setEnabled(!program.contact_address.isEmpty());
    m_website->setEnabled(!program.web_site.isEmpty());
}

bool AboutDialog::eventFilter(QObject *watched, QEvent *event)
{
    // A press on the enabled label is consumed whatever the button, but only the left button opens
    // mail. Presses on the disabled label go on to QDialog.
    if (watched == m_mailto && event->type() == QEvent::MouseButtonPress && m_mailto->isEnabled()) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            open_mail();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void AboutDialog::open_mail()
{
    // False here covers both an address openable_url refuses and an opener that fails.
    if (!m_program.open_url(m_program.contact_address))
        m_program.dialogs.message(Dialogs::Error, QStringLiteral(" Browser not found"),
                                  QStringLiteral("Impossibile trovare il browser di posta"));
}

void AboutDialog::open_web_site()
{
    if (!m_program.open_url(m_program.web_site))
        m_program.dialogs.message(Dialogs::Error, QStringLiteral(" Browser not found"),
                                  QStringLiteral("Impossibile trovare il browser Internet"));
}

void show_about(Program &program)
{
    // The dialog lives on the stack for the modal run, parented to the dialogs' window.
    AboutDialog dialog(program, program.dialogs.parent);
    program.dialogs.exec(&dialog);
}

} // namespace qz
