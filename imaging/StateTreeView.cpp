// The check-state tree view.
#include "imaging/StateTreeView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <istream>
#include <ostream>
#include <sstream>

namespace imaging {

namespace {

// Gap between a state picture and what follows it.
constexpr int StateGap = 2;

// The item delegate, with the option set-up it paints with made reachable
// so that clicks are tested against the same check-box rectangle. With
// state pictures it draws a node's picture at the left of its row and the
// rest of the item beside it.
class TStateDelegate : public QStyledItemDelegate {
public:
    // A tree widget that keeps each node's state index in column 0 under StateRole and shows it
    // either as a state picture, painted by TStateDelegate, or as the style's check box.
    // WriteState mirrors that index into CheckStateRole only when no pictures are set. A left
    // click inside StateIconRect advances the state through SetStateIndex, and with StateRecursion
    // on, StateChanged pushes the state down to descendants and recomputes every ancestor.
    // SaveStates and LoadStates walk the tree depth first in the same order, one little-endian
    // 32-bit integer per node, so saved bytes only fit a tree of the same shape.
    explicit TStateDelegate(TStateTreeView* View) : QStyledItemDelegate(View), FView(View) {}
    void Init(QStyleOptionViewItem* option, const QModelIndex& index) const { initStyleOption(option, index); }
    // The state picture's rectangle in an item's rectangle (empty without).
    QRect PictureRect(const QRect& item, const QModelIndex& index) const {
        const QPixmap p = Picture(index);
        if (p.isNull()) return QRect();
        // Using the device-independent size makes a high-DPI pixmap take its logical size.
        const QSize size = p.deviceIndependentSize().toSize();
        // The picture sits 1 px from the item's left and is centred vertically; an item at top 20
        // with height 24 puts a 16-px picture at top 24.
        return QRect(item.left() + 1, item.top() + (item.height() - size.height()) / 2, size.width(), size.height());
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect picture = PictureRect(option.rect, index);
        if (picture.isNull()) return QStyledItemDelegate::paint(painter, option, index);
        painter->drawPixmap(picture, Picture(index));
        QStyleOptionViewItem rest(option);
        // The rest of the item starts past the picture and gap; a 16-px picture at left 1 ends at
        // 16, so the rest starts at 19.
        rest.rect.setLeft(picture.right() + 1 + StateGap);
        QStyledItemDelegate::paint(painter, rest, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QPixmap p = Picture(index);
        if (!p.isNull()) {
            const QSize own = p.deviceIndependentSize().toSize();
            size.rwidth() += own.width() + 1 + StateGap;
            // The row is at least 2 px taller than the picture.
            size.setHeight(std::max(size.height(), own.height() + 2));
        }
        return size;
    }

private:
    QPixmap Picture(const QModelIndex& index) const {
        const QVariant v = index.data(TStateTreeView::StateRole);
        // A node without a state gets a null pixmap, and so does any index outside the picture
        // list.
        return v.isValid() ? FView->StateImage(v.toInt()) : QPixmap();
    }
    TStateTreeView* FView;
};

void WriteLE32(std::ostream& s, int32_t v) {
    const uint32_t u = uint32_t(v);
    // The low byte comes first: 258 is written as 02 01 00 00 and -1 as FF FF FF FF.
    const char b[4] = {char(u), char(u >> 8), char(u >> 16), char(u >> 24)};
    s.write(b, 4);
}

bool ReadLE32(std::istream& s, int32_t& v) {
    unsigned char b[4];
    // On a short read v is left unchanged and false is returned.
    if (!s.read(reinterpret_cast<char*>(b), 4)) return false;
    v = int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24));
    return true;
}

}  // namespace

TStateTreeView::TStateTreeView(QWidget* Parent) : QTreeWidget(Parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setItemDelegate(new TStateDelegate(this));
}

int32_t TStateTreeView::StateIndex(const TTreeNode* Node) const {
    if (!Node) return -1;
    const QVariant v = Node->data(0, StateRole);
    return v.isValid() ? v.toInt() : -1;
}

void TStateTreeView::WriteState(TTreeNode* Node, int32_t Value) {
    // The view draws states 1 to 3 as its state pictures, or else as check
    // boxes; it never toggles them itself, clicks are handled here.
    Node->setFlags(Node->flags() & ~Qt::ItemIsUserCheckable);
    // The index is stored in both modes, so SetStateImages can rebuild the check role from it
    // later.
    Node->setData(0, StateRole, Value);
    if (!FStateImages.empty()) {
        Node->setData(0, Qt::CheckStateRole, QVariant());
        return;
    }
    switch (Value) {
        case 1: Node->setData(0, Qt::CheckStateRole, int(Qt::Unchecked)); break;
        case 2: Node->setData(0, Qt::CheckStateRole, int(Qt::Checked)); break;
        case 3: Node->setData(0, Qt::CheckStateRole, int(Qt::PartiallyChecked)); break;
        // States outside 1 to 3 show no check box.
        default: Node->setData(0, Qt::CheckStateRole, QVariant()); break;
    }
}

void TStateTreeView::SetStateIndex(TTreeNode* Node, int32_t Value) {
    if (!Node) return;
    WriteState(Node, Value);
    // Only states 1 and 2 spread; state 3 comes only from recomputing ancestors.
    if (FStateRecursion && (Value == 1 || Value == 2)) NodeStateSet(Node);
}

TTreeNode* TStateTreeView::AddChild(TTreeNode* Parent, const QString& Text, int32_t State) {
    auto* node = Parent ? new QTreeWidgetItem(Parent) : new QTreeWidgetItem(this);
    node->setText(0, Text);
    WriteState(node, State);
    return node;
}

void TStateTreeView::SortChildren(TTreeNode* Node) {
    if (Node)
        Node->sortChildren(0, Qt::AscendingOrder);
    else
        sortItems(0, Qt::AscendingOrder);
}

void TStateTreeView::SetStateRecursion(bool Value) {
    FStateRecursion = Value;
    // Switching recursion off leaves every state as it is.
    if (Value) RecurseStates(FirstRoot());
}

TTreeNode* TStateTreeView::FirstRoot() const { return topLevelItemCount() > 0 ? topLevelItem(0) : nullptr; }

TTreeNode* TStateTreeView::NextSibling(const TTreeNode* Node) {
    if (!Node) return nullptr;
    if (QTreeWidgetItem* parent = Node->parent()) {
        const int i = parent->indexOfChild(const_cast<TTreeNode*>(Node));
        return i + 1 < parent->childCount() ? parent->child(i + 1) : nullptr;
    }
    if (QTreeWidget* tree = Node->treeWidget()) {
        const int i = tree->indexOfTopLevelItem(const_cast<TTreeNode*>(Node));
        return i + 1 < tree->topLevelItemCount() ? tree->topLevelItem(i + 1) : nullptr;
    }
    return nullptr;
}

// Ignores visibility and returns the plain next sibling, including collapsed or hidden ones.
TTreeNode* TStateTreeView::NextSiblingInView(const TTreeNode* Node) const { return NextSibling(Node); }

void TStateTreeView::NodeStateSet(TTreeNode* Node) { StateChanged(Node); }

void TStateTreeView::StateChanged(TTreeNode* Node) {
    if (!Node) return;
    // WriteState never re-enters this method, and the flag is left true on return whatever it was
    // on entry.
    FStateRecursion = false;
    // Down: children that differ take the node's state, except ignored ones.
    struct TDown {
        TStateTreeView* View;
        void operator()(TTreeNode* n) const {
            const int32_t s = View->StateIndex(n);
            // By default StateIgnore is -1, so a node with no state pushes nothing down.
            if (s == View->FStateIgnore) return;
            for (int i = 0; i < n->childCount(); ++i) {
                TTreeNode* c = n->child(i);
                const int32_t cs = View->StateIndex(c);
                // A child that already matches is skipped together with its whole subtree, so its
                // descendants keep their states.
                if (cs == s || cs == View->FStateIgnore) continue;
                View->WriteState(c, s);
                (*this)(c);
            }
        }
    };
    TDown{this}(Node);
    // Up: every ancestor shows whether none, all or some children are checked.
    for (TTreeNode* p = Node->parent(); p; p = p->parent()) {
        // The walk stops at the first ignored ancestor, leaving it and everything above unchanged.
        if (StateIndex(p) == FStateIgnore) break;
        bool unchecked = false, checked = false, grey = false;
        for (int i = 0; i < p->childCount(); ++i) switch (StateIndex(p->child(i))) {
                case -1:
                case 1: unchecked = true; break;
                case 2: checked = true; break;
                case 3: grey = true; break;
                default: break;
            }
        // Children 1,2 give 3; children 2,2 give 2; children -1,1 give 1; children whose states
        // are all outside -1 to 3 set no flag and give 3.
        const int32_t s = (unchecked && !checked && !grey) ? 1 : (checked && !unchecked && !grey) ? 2 : 3;
        WriteState(p, s);
    }
    FStateRecursion = true;
}

void TStateTreeView::RecurseStates(TTreeNode* Node) {
    // Ignored nodes are skipped with their subtrees; a checked node spreads through StateChanged,
    // while any other node is made unchecked if stateless and its children are visited.
    for (TTreeNode* n = Node; n; n = NextSibling(n)) {
        const int32_t s = StateIndex(n);
        if (s == FStateIgnore) continue;
        if (s == 2) {
            StateChanged(n);
        } else {
            if (s == -1) WriteState(n, 1);
            if (n->childCount() > 0) RecurseStates(n->child(0));
        }
    }
}

void TStateTreeView::SaveStates(std::ostream& Stream) const {
    struct TSave {
        const TStateTreeView* View;
        std::ostream& S;
        void operator()(const TTreeNode* first) const {
            for (const TTreeNode* n = first; n; n = NextSibling(n)) {
                const int32_t s = View->StateIndex(n);
                WriteLE32(S, s);
                // An ignored value ends this sibling run, so neither its children nor its later
                // siblings are written; LoadStates stops at the same point, which keeps the two in
                // step.
                if (s == View->FStateIgnore) return;
                if (n->childCount() > 0) (*this)(n->child(0));
            }
        }
    };
    TSave{this, Stream}(FirstRoot());
}

void TStateTreeView::LoadStates(std::istream& Stream) {
    struct TLoad {
        TStateTreeView* View;
        std::istream& S;
        // False when the stream ended.
        bool operator()(TTreeNode* first) const {
            for (TTreeNode* n = first; n; n = NextSibling(n)) {
                int32_t s;
                // A short stream stops the whole load, and nodes already read keep their new
                // states.
                if (!ReadLE32(S, s)) return false;
                if (s == View->FStateIgnore) return true;
                // With recursion on, each loaded 1 or 2 spreads at once, and later values may
                // overwrite what it spread.
                View->SetStateIndex(n, s);
                if (n->childCount() > 0 && !(*this)(n->child(0))) return false;
            }
            return true;
        }
    };
    TLoad{this, Stream}(FirstRoot());
}

std::string TStateTreeView::SaveStatesToBytes() const {
    std::ostringstream s;
    SaveStates(s);
    return s.str();
}

void TStateTreeView::LoadStatesFromBytes(const std::string& Bytes) {
    std::istringstream s(Bytes);
    LoadStates(s);
}

void TStateTreeView::SetStateImages(const std::vector<QPixmap>& Images) {
    FStateImages = Images;
    // Every node is drawn again in the new way.
    std::vector<TTreeNode*> pending;
    // An explicit stack visits every node without recursion, so the check role matches the new
    // mode.
    for (int i = 0; i < topLevelItemCount(); ++i) pending.push_back(topLevelItem(i));
    while (!pending.empty()) {
        TTreeNode* node = pending.back();
        pending.pop_back();
        WriteState(node, StateIndex(node));
        for (int i = 0; i < node->childCount(); ++i) pending.push_back(node->child(i));
    }
    // Item size hints depend on the pictures, so the layout is redone.
    scheduleDelayedItemsLayout();
    viewport()->update();
}

QPixmap TStateTreeView::StateImage(int32_t State) const {
    // Negative or out-of-range states give a null pixmap.
    if (State < 0 || State >= static_cast<int32_t>(FStateImages.size())) return QPixmap();
    return FStateImages[static_cast<size_t>(State)];
}

QRect TStateTreeView::StateIconRect(const TTreeNode* Node) const {
    const int32_t s = StateIndex(Node);
    // Only states 1 to 3 have a clickable rectangle.
    if (s < 1 || s > 3) return QRect();
    const QModelIndex index = indexFromItem(Node, 0);
    if (!FStateImages.empty()) {
        auto* delegate = dynamic_cast<TStateDelegate*>(itemDelegate());
        // With pictures, the rectangle is computed exactly as the delegate paints it.
        return delegate ? delegate->PictureRect(visualRect(index), index) : QRect();
    }
    QStyleOptionViewItem opt;
    initViewItemOption(&opt);
    opt.rect = visualRect(index);
    if (auto* delegate = dynamic_cast<TStateDelegate*>(itemDelegate())) {
        // The option is built the same way the delegate paints it, so the style's indicator
        // rectangle matches the drawn check box; another delegate gets the check fields set by
        // hand.
        delegate->Init(&opt, index);
    } else {
        opt.features |= QStyleOptionViewItem::HasCheckIndicator;
        opt.checkState = s == 2 ? Qt::Checked : s == 3 ? Qt::PartiallyChecked : Qt::Unchecked;
    }
    return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, this);
}

void TStateTreeView::mousePressEvent(QMouseEvent* Event) {
    const QPoint pos = Event->position().toPoint();
    if (TTreeNode* node = itemAt(pos)) {
        if (Event->button() == Qt::LeftButton && StateIconRect(node).contains(pos)) {
            setCurrentItem(node);
            int32_t s = StateIndex(node) + 1;
            // Clicks reach only states 1 to 3, so 1 becomes 2, while 2 and 3 become 1.
            if (s > 2) s = 1;
            SetStateIndex(node, s);
            // The base handler is skipped, and the node is made current by hand just above.
            Event->accept();
            return;
        }
    }
    QTreeWidget::mousePressEvent(Event);
}

}  // namespace imaging
