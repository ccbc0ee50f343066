#pragma once
// A tree view whose state pictures act as tri-state check boxes: state index
// 1 unchecked, 2 checked, 3 partly checked, -1 no state picture. Clicking the
// state picture toggles between 1 and 2; with StateRecursion a change spreads
// to the descendants (except nodes whose state equals StateIgnore) and every
// ancestor is recomputed.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <QPixmap>
#include <QTreeWidget>

namespace imaging {

using TTreeNode = QTreeWidgetItem;

class TStateTreeView : public QTreeWidget {
public:
    explicit TStateTreeView(QWidget* Parent = nullptr);

    bool StateRecursion() const { return FStateRecursion; }
    // Switching it on runs the consistency pass over the whole tree.
    void SetStateRecursion(bool Value);
    int32_t StateIgnore() const { return FStateIgnore; }
    void SetStateIgnore(int32_t Value) { FStateIgnore = Value; }

    // A node's state index (-1 when it has none).
    int32_t StateIndex(const TTreeNode* Node) const;
    // Sets a node's state index; with StateRecursion on, states 1 and 2
    // spread as a click does.
    void SetStateIndex(TTreeNode* Node, int32_t Value);

    // Adds a node under Parent (a root node when null) with that text.
    TTreeNode* AddChild(TTreeNode* Parent, const QString& Text, int32_t StateIndex = -1);
    // Sorts the node's children by their text.
    void SortChildren(TTreeNode* Node);

    virtual void StateChanged(TTreeNode* Node);
    virtual void RecurseStates(TTreeNode* Node);
    virtual void NodeStateSet(TTreeNode* Node);
    // The states as 4-byte little-endian integers, depth first.
    virtual void SaveStates(std::ostream& Stream) const;
    virtual void LoadStates(std::istream& Stream);
    std::string SaveStatesToBytes() const;
    void LoadStatesFromBytes(const std::string& Bytes);

    // The state pictures: picture i is drawn for state index i (the first,
    // for index 0, is not used). Without them the style's check boxes are
    // drawn for states 1 to 3.
    void SetStateImages(const std::vector<QPixmap>& Images);
    // The picture drawn for a state index (null when there is none).
    QPixmap StateImage(int32_t State) const;

    // Where the state picture of a node is drawn (empty without one).
    QRect StateIconRect(const TTreeNode* Node) const;

    // Role under which the state index is kept in column 0.
    static constexpr int StateRole = Qt::UserRole + 0x5A1;

protected:
    void mousePressEvent(QMouseEvent* Event) override;

private:
    void WriteState(TTreeNode* Node, int32_t Value);
    TTreeNode* FirstRoot() const;
    static TTreeNode* NextSibling(const TTreeNode* Node);
    TTreeNode* NextSiblingInView(const TTreeNode* Node) const;

    bool FStateRecursion = false;
    int32_t FStateIgnore = -1;
    std::vector<QPixmap> FStateImages;
};

}  // namespace imaging
