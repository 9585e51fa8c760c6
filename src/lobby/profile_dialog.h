#pragma once
#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace qz {

class Presence;
class SettingsStore;
struct PlayerIdentity;
struct ProfileLabels;

// The window `nomegioc`: the player's name and the three profile facts.
class ProfileDialog : public QDialog {
    Q_OBJECT
public:
    // Starts from the stored profile in `settings` and writes the chosen
    // one into `me`; a confirmed name starts `presence`'s timer (may be null).
    ProfileDialog(PlayerIdentity &me, const SettingsStore &settings, const ProfileLabels &labels,
                  Presence *presence, QWidget *parent = nullptr);

    QLineEdit *nome() const { return m_nome; }
    QComboBox *sesso() const { return m_sesso; }
    QComboBox *anni() const { return m_anni; }
    QComboBox *luogo() const { return m_luogo; }
    QPushButton *ok_button() const { return m_ok; }

    // The OK button: confirms a clean name, or shows it cleaned.
    void confirm();
    // The program is leaving while this window is open: what is typed is
    // kept, so that the settings saved on the way out hold it.
    void keep_typed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    PlayerIdentity &m_me;
    Presence *m_presence;
    QLineEdit *m_nome = nullptr;
    QComboBox *m_sesso = nullptr;
    QComboBox *m_anni = nullptr;
    QComboBox *m_luogo = nullptr;
    QPushButton *m_ok = nullptr;
};

// Leaving before the profile window was ever confirmed: the stored name and
// profile go back into the program, so that saving on the way out keeps them.
void keep_stored_profile(PlayerIdentity &me, const SettingsStore &settings, const ProfileLabels &labels);

// Only ASCII letters and digits, in their order.
QString clean_player_name(const QString &text);
// A stored profile index: the whole part of the number, sign dropped; 0 when
// missing, not a number or above `max`.
int stored_profile_index(const QString &text, int max);
// sex as 1 digit, age and region as 2 digits each.
QString make_profile_code(int sex, int age, int region);

} // namespace qz
