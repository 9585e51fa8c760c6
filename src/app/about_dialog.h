#pragma once
#include <QUrl>
#include <QDialog>

class QLabel;
class QPushButton;

namespace qz {

class Program;

// The `about` window: name, version, maker and the two links the
// directory supplied.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(Program &program, QWidget *parent = nullptr);

    QLabel *mail_link() const { return m_mailto; }
    QPushButton *web_button() const { return m_website; }
    QPushButton *ok_button() const { return m_ok; }

    void open_mail();
    void open_web_site();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Program &m_program;
    QLabel *m_mailto;
    QPushButton *m_website;
    QPushButton *m_ok;
};

// Opens the About box modally.
void show_about(Program &program);

// The address to hand to the desktop: http and https with a host, or
// mailto; a bare "name@host" becomes mailto:, a bare host or host/path
// http://. Empty when the address may not be opened.
QUrl openable_url(const QString &address);

} // namespace qz
