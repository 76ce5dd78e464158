// Account picker rows: one per connected account, its e-mail as text and its id as value.
#include "Sheets/AccountPickerRows.hpp"

#include <QComboBox>
#include <QSignalBlocker>

namespace dorovuzeze {

// Compares the rows after the leading ones with the accounts by count, e-mail and id, replaces
// them all if anything differs, then selects by id.
void setAccountPickerRows(QComboBox* picker, const std::vector<GoogleAccount>& accounts, const std::string& selectedID,
                          int leadingRows) {
    // Holds until return, so neither rebuilding nor selecting looks like a user's choice.
    const QSignalBlocker quiet(picker);
    // With 1 leading row and 2 accounts, 3 rows are expected and the loop compares rows 1 and 2.
    bool same = picker->count() == leadingRows + static_cast<int>(accounts.size());
    for (int i = 0; same && i < static_cast<int>(accounts.size()); ++i) {
        const GoogleAccount& account = accounts[static_cast<std::size_t>(i)];
        same = picker->itemText(leadingRows + i) == QString::fromStdString(account.email) &&
               picker->itemData(leadingRows + i).toString() == QString::fromStdString(account.id);
    }
    if (!same) {
        while (picker->count() > leadingRows) picker->removeItem(picker->count() - 1);
        for (const GoogleAccount& account : accounts)
            picker->addItem(QString::fromStdString(account.email), QString::fromStdString(account.id));
    }
    picker->setCurrentIndex(picker->findData(QString::fromStdString(selectedID)));
}

}  // namespace dorovuzeze
