#pragma once
// The account list with remembered pass phrases, logging in, and the
// protection of remembered pass phrases and profile values.
//
// Accounts holds one "number;value" line per account in the order accounts
// were first used; value is empty or the pass phrase as EncryptPassPhrase
// returned it. A line without ';' (a damaged file) counts as its number with
// nothing remembered. Lines are only ever replaced or appended in place, so
// a file is never written back with less than it held, except for the line
// the user deletes.
//
// The widget routines are templates over the few calls they make, so they
// serve both the login dialog and the main window's login panel (QCheckBox,
// QComboBox, QLineEdit, QAbstractButton or anything with the same calls).
#include <functional>
#include <string>
#include <type_traits>

#include "app/core/Functions.h"
#include "app/core/StringList.h"
#include "app/core/Text1252.h"
#include "app/core/Variables.h"
#include "platform/Exceptions.h"
#include "platform/SecureBytes.h"

namespace app {

// Eight characters of code 1: what a password edit holds in place of a
// remembered pass phrase.
extern const std::string StoredPassPhraseMarker;

// Protected values: RSA under the program's two fixed 128-bit key pairs,
// Base64 text. Encrypting the same value twice gives different texts.
// Decrypting a damaged or foreign text raises the cipher library's error.
std::string EncryptPassPhrase(std::string_view plain);
platform::TSecureBytes DecryptPassPhrase(const std::string& cipher);
std::string EncryptProfileValue(const std::string& plain);
std::string DecryptProfileValue(const std::string& cipher);

// Index in Accounts of the account's line ("number;..." or the bare
// number), -1 when it is not listed.
int AccountIndex(const std::string& number);
// The account numbers in list order (lines without a number left out).
TStringArray AccountNumbers();
// The remembered value of the account ("" when none).
std::string StoredPassPhraseValue(const std::string& number);
// True when the account's remembered value decrypts.
bool HasStoredPassPhrase(const std::string& number);

// The requests of a login (showing the logged-out state, then the balance
// and the rates), installed by the window that shows them. Without one a
// login only sets CurrentAccount.
using TLoginRequests =
    std::function<void(const std::string& number, const platform::TSecureBytes& passPhrase)>;
void SetLoginRequests(TLoginRequests requests);

// The login of Login() on plain values: lists an account not yet listed
// (added tells the caller), remembers the pass phrase when asked and the
// edit does not hold the marker, takes the remembered pass phrase when it
// does, sets CurrentAccount (number and name empty until the balance answer
// names them), FirstNotify, and runs the login requests. Returns true when
// it remembered a pass phrase (the caller then writes the accounts file).
// A remembered value that does not decrypt raises before CurrentAccount
// changes.
bool LoginWith(const std::string& number, bool remember, const platform::TSecureBytes& passwordText,
               bool& added);

// Removes the account's line and writes the accounts file (so the account
// does not come back at the next start). False when it was not listed.
bool DeleteAccountLine(const std::string& number);

// ---- widget routines ------------------------------------------------------

template <class TCombo>
void FillAccountCombo(TCombo& combo) {
    QStringList items;
    for (const std::string& n : AccountNumbers()) items << FromAnsi(n);
    FillComboItems(combo, items);
}

// Grey (the button-shadow colour) while the edit holds the marker, else
// the parent's colours.
template <class TEdit>
void MarkStoredPasswordEdit(TEdit& edit) {
    auto palette = edit.palette();
    using TPalette = std::remove_cvref_t<decltype(palette)>;
    if (ToAnsi(edit.text()) == StoredPassPhraseMarker) {
        palette.setColor(TPalette::Text, palette.color(TPalette::Dark));
        edit.setPalette(palette);
    } else {
        edit.setPalette(TPalette());
    }
}

// The remember box is cleared; an account with a remembered pass phrase
// enables the delete button and puts the marker into the password edit. A
// remembered value that no longer decrypts leaves the edit empty, so the
// pass phrase is asked for again, while the delete button stays usable.
template <class TCheck, class TCombo, class TEdit, class TButton>
void AccountComboChanged(TCheck& rememberBox, TCombo& accountCombo, TEdit& passwordEdit, TButton& deleteButton) {
    rememberBox.setChecked(false);
    const std::string number = ToAnsi(accountCombo.currentText());
    const bool listedWithValue = !StoredPassPhraseValue(number).empty();
    deleteButton.setEnabled(listedWithValue);
    if (listedWithValue && HasStoredPassPhrase(number))
        passwordEdit.setText(FromAnsi(StoredPassPhraseMarker));
    else
        passwordEdit.clear();
}

template <class TCheck, class TCombo, class TEdit>
bool Login(TCheck& rememberBox, TCombo& accountCombo, TEdit& passwordEdit) {
    const std::string number = ToAnsi(accountCombo.currentText());
    bool added = false;
    // The pass phrase goes from the field straight into a wiping byte string.
    const bool stored = LoginWith(number, rememberBox.isChecked(), ToAnsiSecret(passwordEdit.text()), added);
    if (added && accountCombo.findText(FromAnsi(number)) < 0) {
        const auto blocker = QSignalBlocker(&accountCombo);
        accountCombo.addItem(FromAnsi(number));
        accountCombo.setCurrentIndex(accountCombo.count() - 1);
    }
    return stored;
}

// After confirm() says yes: the account leaves the list and the file, the
// combo is refilled and both fields are emptied. Nothing happens for an
// account that is not listed or when confirm() says no.
template <class TCombo, class TEdit>
bool DeleteAccount(TCombo& accountCombo, TEdit& passwordEdit, const std::function<bool()>& confirm) {
    const std::string number = ToAnsi(accountCombo.currentText());
    if (AccountIndex(number) < 0) return false;
    if (confirm && !confirm()) return false;
    DeleteAccountLine(number);
    FillAccountCombo(accountCombo);
    accountCombo.setCurrentIndex(-1);
    accountCombo.setEditText(QString());
    passwordEdit.clear();
    return true;
}

}  // namespace app
