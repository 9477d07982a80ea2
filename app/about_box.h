#pragma once
// The About box: a borderless, screen-centred picture with the program's title, its version and the
// connection state. Each time it is shown it closes itself after `timeoutMs` (5000 ms) or on a click.
//
// Thread: user-interface thread. Owned by the main window.

#include <QDialog>
#include <QTimer>

class QLabel;

namespace halvex {

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* owner, const QString& titleBase, const QString& version);

    // The connection label: "<serial> Attached" or "Not conneted".
    void setConnectionText(const QString& text);
    QString connectionText() const;
    QString versionText() const;
    QString titleText() const;

    // 5000 ms unless a test or the headless runner asks for less.
    void setTimeoutMs(int ms) { timeoutMs_ = ms; }
    QTimer* closeTimer() { return &timer_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void restartTimer();

    QLabel* title_;
    QLabel* version_;
    QLabel* connection_;
    QTimer timer_;
    int timeoutMs_ = 5000;
};

}  // namespace halvex
