/*
 * Builds the profile window and the helpers that turn stored or typed values into the player's
 * name and profile code. The constructor loads the stored name and indices from settings. Each
 * combo box then writes its index into the identity as it changes. confirm, keep_typed and
 * keep_stored_profile clean the name and derive the profile code from those indices, while the
 * event filter limits what can be typed into the name field.
 */
#include "lobby/profile_dialog.h"
#include "lobby/player_identity.h"
#include "lobby/profile_labels.h"
#include "lobby/presence.h"
#include "net/framing.h"
#include "platform/settings_store.h"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace qz {

namespace {

bool is_name_char(QChar c)
{
    const char16_t u = c.unicode();
    // Plain ASCII ranges only, so accented letters and other scripts are not name characters.
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

} // namespace

QString clean_player_name(const QString &text)
{
    QString out;
    for (QChar c : text)
        if (is_name_char(c))
            out.append(c);
    return out;
}

int stored_profile_index(const QString &text, int max)
{
    // The sign is dropped before the range check. Example with max 2: "-2" gives 2, "7" gives 0,
    // the "-" entry of each table.
    const qint64 value = qAbs(lenient_number(text));
    return value <= max ? int(value) : 0;
}

QString make_profile_code(int sex, int age, int region)
{
    // Example: sex 1, age 5, region 12 give "1" + "05" + "12" = "10512".
    return QString::number(sex) + QStringLiteral("%1").arg(age, 2, 10, QLatin1Char('0'))
           + QStringLiteral("%1").arg(region, 2, 10, QLatin1Char('0'));
}

ProfileDialog::ProfileDialog(PlayerIdentity &me, const SettingsStore &settings, const ProfileLabels &labels,
                             Presence *presence, QWidget *parent)
    : QDialog(parent), m_me(me), m_presence(presence)
{
    setWindowTitle(QStringLiteral(" Nome giocatore"));
    setFixedSize(261, 175);

    auto label = [this](const QString &text, int top) {
        auto *l = new QLabel(text, this);
        l->setGeometry(40, top, 60, 21);
    };
    label(QStringLiteral("Nome:"), 16);
    label(QStringLiteral("M/F:"), 48);
    label(QStringLiteral("Età:"), 72);
    label(QStringLiteral("Luogo:"), 96);

    m_nome = new QLineEdit(this);
    m_nome->setGeometry(104, 16, 113, 21);
    // Ten characters, the length a listed player's name keeps.
    m_nome->setMaxLength(10);
    // Key presses and focus changes of this field go through eventFilter below.
    m_nome->installEventFilter(this);

    auto list = [this](const QStringList &items, int top) {
        auto *box = new QComboBox(this);
        box->setGeometry(104, top, 87, 21);
        box->addItems(items);
        return box;
    };
    m_sesso = list(labels.sex_labels, 48);
    m_anni = list(labels.age_labels, 72);
    m_luogo = list(labels.region_labels, 96);

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setGeometry(93, 136, 75, 25);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &ProfileDialog::confirm);

    // An index of -1 (an emptied box) is stored as 0.
    connect(m_sesso, &QComboBox::currentIndexChanged, this, [this](int i) { m_me.profile_sex = qint16(qMax(i, 0)); });
    connect(m_anni, &QComboBox::currentIndexChanged, this, [this](int i) { m_me.profile_age = qint16(qMax(i, 0)); });
    connect(m_luogo, &QComboBox::currentIndexChanged, this, [this](int i) { m_me.profile_region = qint16(qMax(i, 0)); });

    const SettingsStore &s = settings;
    m_nome->setText(s.get(QStringLiteral("Name")));
    // The maximum is the last index of each label table, so a stored index past the list falls
    // back to 0.
    m_sesso->setCurrentIndex(stored_profile_index(s.get(QStringLiteral("Sesso")), int(labels.sex_labels.size()) - 1));
    m_anni->setCurrentIndex(stored_profile_index(s.get(QStringLiteral("Età")), int(labels.age_labels.size()) - 1));
    m_luogo->setCurrentIndex(stored_profile_index(s.get(QStringLiteral("Luogo")), int(labels.region_labels.size()) - 1));
    // The lists start at position 0 without a change, so take the values now.
    m_me.profile_sex = qint16(m_sesso->currentIndex());
    m_me.profile_age = qint16(m_anni->currentIndex());
    m_me.profile_region = qint16(m_luogo->currentIndex());
}

bool ProfileDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_nome) {
        if (event->type() == QEvent::KeyPress) {
            // Typed characters other than letters and digits are dropped;
            // editing keys and shortcuts (paste) still work.
            const QString text = static_cast<QKeyEvent *>(event)->text();
            // Empty text (arrows, modifiers) and control codes below 0x20 or DEL pass through, so
            // Backspace and Enter keep working. Only a printable character that is not a letter or
            // digit is swallowed.
            if (!text.isEmpty() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7F
                && !is_name_char(text.at(0)))
                return true;
        } else if (event->type() == QEvent::FocusIn) {
            // Queued so selectAll runs after the field has handled the focus event itself.
            QMetaObject::invokeMethod(m_nome, &QLineEdit::selectAll, Qt::QueuedConnection);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ProfileDialog::keyPressEvent(QKeyEvent *event)
{
    // Escape is not a way out: only OK or the close box.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Reads the same keys as the constructor but needs no window. The cleaned name may be empty, and
// the code is built from indices already bounded by the tables.
void keep_stored_profile(PlayerIdentity &p, const SettingsStore &s, const ProfileLabels &labels)
{
    p.player_name = clean_player_name(s.get(QStringLiteral("Name")));
    p.profile_sex = qint16(stored_profile_index(s.get(QStringLiteral("Sesso")), int(labels.sex_labels.size()) - 1));
    p.profile_age = qint16(stored_profile_index(s.get(QStringLiteral("Età")), int(labels.age_labels.size()) - 1));
    p.profile_region = qint16(stored_profile_index(s.get(QStringLiteral("Luogo")), int(labels.region_labels.size()) - 1));
    p.profile_code = make_profile_code(p.profile_sex, p.profile_age, p.profile_region);
}

void ProfileDialog::keep_typed()
{
    const QString name = clean_player_name(m_nome->text());
    // An empty cleaned name leaves the earlier name in place rather than blanking it.
    if (!name.isEmpty())
        m_me.player_name = name;
    m_me.profile_code = make_profile_code(m_me.profile_sex, m_me.profile_age, m_me.profile_region);
}

void ProfileDialog::confirm()
{
    PlayerIdentity &p = m_me;
    p.player_name = clean_player_name(m_nome->text());
    // A name that cleaning changed is put back in the field for the player to confirm with a
    // second OK. An empty one keeps the window open.
    if (p.player_name.isEmpty() || p.player_name != m_nome->text()) {
        m_nome->setText(p.player_name);
        m_nome->setFocus();
        return;
    }
    // The keep-alive timer starts only once a valid name is confirmed. start_timer itself stays
    // off after the server's stop reply.
    if (m_presence)
        m_presence->start_timer();
    // Built from the indices the combo boxes stored as they changed.
    p.profile_code = make_profile_code(p.profile_sex, p.profile_age, p.profile_region);
    accept();
}

} // namespace qz
