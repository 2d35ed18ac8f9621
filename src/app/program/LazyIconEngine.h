#pragma once

#include <QIcon>
#include <QIconEngine>

#include <functional>
#include <optional>

namespace kelvark {

// An icon made the first time something draws or measures it, then kept. The tray's
// icon is a letter drawn in the window font: drawn at start, it loads the font files,
// their faces and the shaping code even on a desktop with no tray to show it in.
class LazyIconEngine : public QIconEngine
{
public:
    using Maker = std::function<QIcon()>;

    explicit LazyIconEngine(Maker make);

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QIconEngine *clone() const override;
    QString key() const override;
    bool isNull() override;

    bool isMade() const;

private:
    const QIcon &icon();

    Maker m_make;
    std::optional<QIcon> m_icon;
};

} // namespace kelvark
