#pragma once
// The monitor pane: a read-only view of a MonitorLog that lays out only the lines on screen.
// Every line is one row of the font's height, so the scroll bar counts lines and any point of
// a million-line log is reached at once. Lines are selected whole (click, shift+click, drag,
// Ctrl+A) and copied with Ctrl+C or the context menu.
#include "MonitorLog.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QStringList>

class QMenu;

namespace vn47p {

class MonitorView : public QAbstractScrollArea {
    Q_OBJECT
    Q_PROPERTY(QString plainText READ toPlainText WRITE setPlainText)

public:
    explicit MonitorView(QWidget *parent = nullptr);

    const MonitorLog &log() const { return m_log; }

    // One text as AddMonitorText gets it, with the time for its label line when stamps are on.
    // The view follows the newest line while it shows the last one; an operator who scrolled
    // back stays where he is.
    void appendText(const QString &text, std::optional<QTime> stamp = std::nullopt);
    // The whole text, the way the layout and CLR set it; the selection goes.
    void setPlainText(const QString &text);
    QString toPlainText() const { return m_log.Text(); }
    bool isReadOnly() const { return true; }

    qint64 lineCount() const { return m_log.LineCount(); }
    // Lines from `anchor` to `current`, both included, in either order.
    void setSelection(qint64 anchor, qint64 current);
    bool hasSelection() const { return m_anchor >= 0; }
    qint64 selectionFirst() const { return hasSelection() ? std::min(m_anchor, m_current) : -1; }
    qint64 selectionLast() const { return hasSelection() ? std::max(m_anchor, m_current) : -1; }
    // The selected lines as a copy gives them: each with its line break.
    QString selectedText() const;

    qint64 firstVisibleLine() const;
    int visibleLines() const;
    bool atBottom() const;
    // The line under a point of the viewport, or -1 below the last line.
    qint64 lineAt(const QPoint &viewportPos) const;

    // The edit entries that make sense in a pane nobody types into, worded and keyed as Qt's
    // own text boxes word them; the caller owns the menu.
    QMenu *createStandardContextMenu();

public slots:
    void copy();
    void selectAll();
    void clearSelection();
    void scrollToLine(qint64 line);
    void scrollToBottom();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int lineHeight() const;
    void updateScrollBars();
    void dragTo(const QPoint &viewportPos);
    void offerSelectionToX11();

    MonitorLog m_log;
    qint64 m_anchor = -1;
    qint64 m_current = -1;
    bool m_dragging = false;
    QPoint m_dragPos;
    QBasicTimer m_dragScroll;
    int m_widest = 0;  // the widest line painted so far, for the horizontal scroll bar
};

} // namespace vn47p
