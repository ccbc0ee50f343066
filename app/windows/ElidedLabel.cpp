/*
 * Draws a plain-text label as one elided line and reports no width of its own beyond its minimum,
 * so the layout decides its width and the text never widens it.
 */
#include "app/windows/ElidedLabel.h"

#include <QPainter>
#include <algorithm>
#include <QStyle>

namespace app {

TElidedLabel::TElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // The Ignored horizontal policy lets the layout give the label any width, down to zero.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TElidedLabel::SetFullText(const QString& text) {
    setText(text);
    setToolTip(text);
}

QString TElidedLabel::ShownText() const {
    QString line = text();
    // Line breaks become spaces so that any text elides as a single line; for example "a\nb" is
    // shown as "a b".
    line.replace('\n', ' ').replace('\r', ' ');
    return fontMetrics().elidedText(line, Qt::ElideRight, std::max(0, contentsRect().width() - 2 * margin()));
}

QSize TElidedLabel::sizeHint() const { return minimumSizeHint(); }

QSize TElidedLabel::minimumSizeHint() const {
    const QSize own = QLabel::minimumSizeHint();
    // The width asked for is only the explicit minimum (0 unless one is set); the height is
    // QLabel's own.
    return QSize(std::max(minimumWidth(), 0), own.height());
}

void TElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), ShownText(),
                          foregroundRole());
}

}  // namespace app
