#pragma once
// A one-line label that never asks for more room than it is given: a text
// too long for its width is shown cut with "…" (the whole text stays its
// text and its tooltip), so no text can make its window grow.
#include <QLabel>

namespace app {

class TElidedLabel : public QLabel {
public:
    explicit TElidedLabel(QWidget* parent = nullptr);
    // The text and its tooltip.
    void SetFullText(const QString& text);
    // What the label shows in its present width.
    QString ShownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace app
