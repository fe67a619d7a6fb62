#include "MonitorView.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace vn47p {

namespace {

// Where text begins inside the viewport, as a text box's document margin puts it.
constexpr int kLeft = 4;
constexpr int kTop = 2;
constexpr int kDragScrollMs = 50;
// A mouse selection is also offered as the X11 primary selection; beyond this many lines the
// text it takes to make is not worth a pause of the window.
constexpr qint64 kPrimaryLines = 100000;

QString Accel(QKeySequence::StandardKey key) {
    if (!QGuiApplication::styleHints()->showShortcutsInContextMenus())
        return QString();
    return QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText);
}

} // namespace

MonitorView::MonitorView(QWidget *parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setCursor(Qt::IBeamCursor);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { viewport()->update(); });
    updateScrollBars();
}

int MonitorView::lineHeight() const { return std::max(1, fontMetrics().lineSpacing()); }

int MonitorView::visibleLines() const { return std::max(1, (viewport()->height() - kTop) / lineHeight()); }

qint64 MonitorView::firstVisibleLine() const { return verticalScrollBar()->value(); }

bool MonitorView::atBottom() const { return verticalScrollBar()->value() >= verticalScrollBar()->maximum(); }

void MonitorView::updateScrollBars() {
    const int rows = visibleLines();
    const qint64 last = std::max<qint64>(0, lineCount() - rows);
    QScrollBar *v = verticalScrollBar();
    v->setRange(0, static_cast<int>(std::min<qint64>(last, INT_MAX)));
    v->setPageStep(rows);
    v->setSingleStep(1);
    QScrollBar *h = horizontalScrollBar();
    h->setRange(0, std::max(0, m_widest + 2 * kLeft - viewport()->width()));
    h->setPageStep(std::max(1, viewport()->width()));
    h->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
}

void MonitorView::appendText(const QString &text, std::optional<QTime> stamp) {
    const bool follow = atBottom();
    m_log.Append(text, stamp);
    updateScrollBars();
    if (follow)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

void MonitorView::setPlainText(const QString &text) {
    m_log.SetText(text);
    m_anchor = m_current = -1;
    m_widest = 0;
    updateScrollBars();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

void MonitorView::setSelection(qint64 anchor, qint64 current) {
    const qint64 n = lineCount();
    if (n == 0) {
        clearSelection();
        return;
    }
    m_anchor = std::clamp<qint64>(anchor, 0, n - 1);
    m_current = std::clamp<qint64>(current, 0, n - 1);
    viewport()->update();
}

void MonitorView::clearSelection() {
    m_anchor = m_current = -1;
    viewport()->update();
}

QString MonitorView::selectedText() const {
    if (!hasSelection())
        return QString();
    return m_log.Text(selectionFirst(), selectionLast() - selectionFirst() + 1);
}

void MonitorView::copy() {
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void MonitorView::selectAll() { setSelection(0, lineCount() - 1); }

void MonitorView::scrollToLine(qint64 line) {
    verticalScrollBar()->setValue(static_cast<int>(std::clamp<qint64>(line, 0, verticalScrollBar()->maximum())));
}

void MonitorView::scrollToBottom() { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); }

qint64 MonitorView::lineAt(const QPoint &viewportPos) const {
    const int y = viewportPos.y() - kTop;
    const qint64 line = firstVisibleLine() + (y < 0 ? -1 : y / lineHeight());
    return line >= 0 && line < lineCount() ? line : -1;
}

QMenu *MonitorView::createStandardContextMenu() {
    auto *menu = new QMenu(this);
    QAction *copyEntry = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy") +
                                             Accel(QKeySequence::Copy),
                                         this, &MonitorView::copy);
    copyEntry->setObjectName(QStringLiteral("edit-copy"));
    copyEntry->setEnabled(hasSelection());
    menu->addSeparator();
    QAction *all = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Select All") +
                                       Accel(QKeySequence::SelectAll),
                                   this, &MonitorView::selectAll);
    all->setObjectName(QStringLiteral("select-all"));
    all->setEnabled(lineCount() > 0);
    return menu;
}

void MonitorView::paintEvent(QPaintEvent *) {
    QPainter p(viewport());
    p.setFont(font());
    const QFontMetrics fm(font());
    const int h = lineHeight();
    const qint64 first = firstVisibleLine();
    const QStringList lines = m_log.Lines(first, viewport()->height() / h + 2);
    const int x = kLeft - horizontalScrollBar()->value();
    const int width = viewport()->width();
    int widest = m_widest;
    int y = kTop;
    for (qsizetype i = 0; i < lines.size(); ++i, y += h) {
        const qint64 line = first + i;
        const bool selected = hasSelection() && line >= selectionFirst() && line <= selectionLast();
        if (selected)
            p.fillRect(QRect(0, y, width, h), palette().brush(QPalette::Highlight));
        p.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
        p.drawText(x, y + fm.ascent(), lines[i]);
        widest = std::max(widest, fm.horizontalAdvance(lines[i]));
    }
    if (widest > m_widest) {
        // The scroll bar may appear and change the viewport: not in the middle of a paint.
        m_widest = widest;
        QTimer::singleShot(0, this, &MonitorView::updateScrollBars);
    }
}

void MonitorView::resizeEvent(QResizeEvent *event) {
    const bool follow = atBottom();
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    if (follow)
        scrollToBottom();
}

void MonitorView::changeEvent(QEvent *event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        const bool follow = atBottom();
        m_widest = 0;
        updateScrollBars();
        if (follow)
            scrollToBottom();
        viewport()->update();
    }
}

void MonitorView::scrollContentsBy(int, int) { viewport()->update(); }

void MonitorView::keyPressEvent(QKeyEvent *event) {
    if (event == QKeySequence::Copy) {
        copy();
        event->accept();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Home:
        scrollToLine(0);
        event->accept();
        return;
    case Qt::Key_End:
        scrollToBottom();
        event->accept();
        return;
    default:
        // Arrows and pages move the scroll bars; anything typed is not taken.
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void MonitorView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || lineCount() == 0) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    qint64 line = lineAt(event->position().toPoint());
    if (line < 0)
        line = event->position().y() < kTop ? firstVisibleLine() : lineCount() - 1;
    if ((event->modifiers() & Qt::ShiftModifier) && hasSelection())
        setSelection(m_anchor, line);
    else
        setSelection(line, line);
    m_dragging = true;
    event->accept();
}

void MonitorView::mouseDoubleClickEvent(QMouseEvent *event) { mousePressEvent(event); }

void MonitorView::mouseMoveEvent(QMouseEvent *event) {
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    dragTo(event->position().toPoint());
    event->accept();
}

void MonitorView::dragTo(const QPoint &pos) {
    m_dragPos = pos;
    const bool outside = pos.y() < 0 || pos.y() >= viewport()->height();
    if (outside && !m_dragScroll.isActive())
        m_dragScroll.start(kDragScrollMs, this);
    else if (!outside)
        m_dragScroll.stop();
    qint64 line = lineAt(pos);
    if (line < 0) {
        const qint64 lastShown = std::min(lineCount(), firstVisibleLine() + visibleLines()) - 1;
        line = pos.y() < kTop ? firstVisibleLine() : lastShown;
    }
    setSelection(m_anchor, line);
}

void MonitorView::timerEvent(QTimerEvent *event) {
    if (event->timerId() != m_dragScroll.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    if (!m_dragging) {
        m_dragScroll.stop();
        return;
    }
    QScrollBar *v = verticalScrollBar();
    v->setValue(v->value() + (m_dragPos.y() < 0 ? -1 : 1));
    dragTo(m_dragPos);
}

void MonitorView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        m_dragScroll.stop();
        offerSelectionToX11();
        event->accept();
        return;
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void MonitorView::offerSelectionToX11() {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection() && selectionLast() - selectionFirst() < kPrimaryLines)
        clipboard->setText(selectedText(), QClipboard::Selection);
}

} // namespace vn47p
