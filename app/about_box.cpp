/*
 * Shows a modal, frameless box that paints its own background and closes by a click or a
 * single-shot timer. The constructor stacks the labels and ties the timer to accept; showing or
 * activating the box starts the count anew through restartTimer. Both ways of closing end in
 * accept, so the caller gets the same result from either.
 */
#include "app/about_box.h"

#include <QGuiApplication>
#include <QPainterPath>

#include <cmath>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace halvex {

TAboutBox::TAboutBox(QWidget* owner, const QString& titleBase, const QString& version)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("AboutBox"));
    setModal(true);
    setFixedSize(420, 240);
    setCursor(Qt::PointingHandCursor);

    title_ = new QLabel(titleBase, this);
    title_->setObjectName(QStringLiteral("ProductName"));
    QFont titleFont = title_->font();
    titleFont.setPointSize(titleFont.pointSize() + 10);
    titleFont.setBold(true);
    title_->setFont(titleFont);

    auto* subtitle = new QLabel(QStringLiteral("Electrochemical workstation"), this);
    version_ = new QLabel(QStringLiteral("Version ") + version, this);
    version_->setObjectName(QStringLiteral("Version"));
    connection_ = new QLabel(QStringLiteral("Not conneted"), this);
    connection_->setObjectName(QStringLiteral("Connection"));
    QFont connectionFont = connection_->font();
    connectionFont.setBold(true);
    connection_->setFont(connectionFont);

    for (QLabel* label : {title_, subtitle, version_, connection_}) {
        // The transparent background lets the picture from paintEvent show behind the text.
        label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        // Clicks on the labels close the box as clicks on the picture do.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 22);
    layout->addWidget(title_);
    layout->addWidget(subtitle);
    // The stretch takes the spare height and pushes version and connection to the lower edge.
    layout->addStretch(1);
    layout->addWidget(version_);
    layout->addWidget(connection_);

    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &QDialog::accept);
}

void TAboutBox::setConnectionText(const QString& text) { connection_->setText(text); }
QString TAboutBox::connectionText() const { return connection_->text(); }
QString TAboutBox::versionText() const { return version_->text(); }
QString TAboutBox::titleText() const { return title_->text(); }

// Starting a running timer begins the full interval again. A new timeoutMs_ takes effect here, not
// on a count already under way.
void TAboutBox::restartTimer() { timer_.start(timeoutMs_); }

void TAboutBox::showEvent(QShowEvent* event) {
    // Screen centre minus half the box gives the top left corner: on a 1920 x 1080 screen at the
    // origin, (959, 539) - (209, 119) = (750, 420). Without a screen the position is left alone.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    restartTimer();
    QDialog::showEvent(event);
}

void TAboutBox::changeEvent(QEvent* event) {
    // The event comes both when the box gains and when it loses activation; only the gain restarts
    // the count.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) restartTimer();
    QDialog::changeEvent(event);
}

void TAboutBox::mousePressEvent(QMouseEvent* event) {
    event->accept();
    accept();
}

void TAboutBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor(0x1f, 0x4e, 0x79));
    gradient.setColorAt(1, QColor(0x2e, 0x86, 0x8c));
    painter.fillRect(rect(), gradient);
    // A faint voltammogram across the picture: the instrument's signature curve.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 70), 2));
    QPainterPath path;
    const double w = width(), h = height();
    for (int i = 0; i <= 200; ++i) {
        const double t = i / 200.0;
        const double x = w * (0.1 + 0.8 * t);
        // A main bump at t = 0.55 less a smaller one at 0.45, which dips the curve before it
        // rises. Pixel y grows downwards, so `peak` is subtracted below: at t = 0.55 it is about
        // 0.93, which puts y near 93 of 240.
        const double peak = std::exp(-std::pow((t - 0.55) / 0.08, 2)) - 0.35 * std::exp(-std::pow((t - 0.45) / 0.08, 2));
        const double y = h * (0.62 - 0.25 * peak);
        if (i == 0)
            path.moveTo(x, y);
        else
            path.lineTo(x, y);
    }
    painter.drawPath(path);
}

}  // namespace halvex
