/*
 * Builds and shows the record window, which presents one history row as lines of text in a
 * read-only, unwrapped editor. The column captions come from HistoryListCaptions, so the record's
 * labels and the list's headers share the same language keys. The constructor builds the widgets
 * and calls ApplyLanguage and then FormCreate, which sets the tab stop. ShowRecord fills the text,
 * and Execute shows it modally, either through OnShowModal or by calling exec.
 */
#include "app/windows/UnitHistoryItem.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/core/HistoryFunctions.h"
#include "app/core/Functions.h"
#include "app/core/LangFunctions.h"
#include "app/core/Text1252.h"

namespace app {

TFormHistoryItem* FormHistoryItem = nullptr;

// Each pair is a language key and its fallback text, in column order. Captions are rebuilt from
// the current language on every call, so a language switch shows in the next record or list
// without a cached copy to refresh.
QStringList HistoryListCaptions() {
    static const char* const keys[15][2] = {
        {"HistoryListTime", "Time"},
        {"HistoryListType", "Type"},
        {"HistoryListBatch", "Batch"},
        {"HistoryListMetal", "E-Metal"},
        {"HistoryListWeight", "Weight"},
        {"HistoryListTFNumber", "To/From Number"},
        {"HistoryListTFName", "To/From Name"},
        {"HistoryListAmount", "Entered Amount"},
        {"HistoryListCurrency", "Entered Currency"},
        {"HistoryListRate", "Rate"},
        {"HistoryListMemo", "Memo"},
        {"HistoryListPayeeName", "Payee Name"},
        {"HistoryListPayeeAddress", "Payee Address"},
        {"HistoryListRedemption", "Redemption Info"},
        {"HistoryListMerchant", "Merchant Ref Number"}};
    QStringList out;
    for (const auto& k : keys) out << FromAnsi(LangText(k[0], k[1]));
    return out;
}

TFormHistoryItem::TFormHistoryItem(QWidget* parent) : QDialog(parent) {
    setObjectName("FormHistoryItem");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    RichEditItem = new QTextEdit(this);
    RichEditItem->setObjectName("RichEditItem");
    RichEditItem->setReadOnly(true);
    RichEditItem->setAcceptRichText(false);
    RichEditItem->setLineWrapMode(QTextEdit::NoWrap);
    RichEditItem->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ButtonClose = new QPushButton(this);
    ButtonClose->setObjectName("ButtonClose");
    ButtonClose->setDefault(true);
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(RichEditItem, 1);
    layout->addLayout(buttons);
    resize(520, 360);
    ApplyLanguage();
    FormCreate();
}

// The tab stop is a pixel distance derived from the current font, so values line up in one column
// for every caption narrower than the stop. For example, an average character width of 8 pixels
// gives 8 × 110 / 4 = 220 pixels.
void TFormHistoryItem::FormCreate() {
    // One tab stop at 110 dialog units (a dialog unit is a quarter of the
    // font's average character width).
    RichEditItem->setTabStopDistance(RichEditItem->fontMetrics().averageCharWidth() * 110.0 / 4.0);
}

void TFormHistoryItem::ApplyLanguage() {
    setWindowTitle(FromAnsi(LangText("HistoryItemTitle", "Record")));
    ButtonClose->setText(FromAnsi(LangText("ButtonClose", "Close")));
}

void TFormHistoryItem::ShowRecord(const THistoryItem& row, int32_t zoneOffset) {
    // The list's cells are the values as the record shows them: the time in
    // the zone, the weight with six decimals, the amount with two for a
    // currency code (else six) and the rate with two.
    const TStringArray cells = HistoryRowCells(row, zoneOffset);
    const QStringList captions = HistoryListCaptions();
    QStringList lines;
    // The loop assumes HistoryRowCells returns at least 15 cells, one per caption.
    for (int i = 0; i < 15; ++i) lines << captions[i] + ":\t" + FromAnsi(cells[static_cast<size_t>(i)]);
    RichEditItem->clear();
    RichEditItem->setPlainText(lines.join('\n'));
}

// If OnShowModal is set, it replaces the modal loop entirely, and its return value stands in for
// exec's dialog result.
int TFormHistoryItem::Execute() { return OnShowModal ? OnShowModal() : exec(); }

}  // namespace app
