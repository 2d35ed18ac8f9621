#include "LazyIconEngine.h"

#include <QPainter>

namespace kelvark {

LazyIconEngine::LazyIconEngine(Maker make)
    : m_make(std::move(make))
{ }

const QIcon &LazyIconEngine::icon()
{
    if (!m_icon)
        m_icon = m_make();
    return *m_icon;
}

void LazyIconEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state)
{
    // The rectangle is already fitted to actualSize(), so the made icon fits it unchanged.
    icon().paint(painter, rect, Qt::AlignCenter, mode, state);
}

QSize LazyIconEngine::actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    return icon().actualSize(size, mode, state);
}

QPixmap LazyIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    // The caller has scaled the size to its screen already.
    return icon().pixmap(size, 1.0, mode, state);
}

QPixmap LazyIconEngine::scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale)
{
    return icon().pixmap(size, scale, mode, state);
}

QList<QSize> LazyIconEngine::availableSizes(QIcon::Mode mode, QIcon::State state)
{
    return icon().availableSizes(mode, state);
}

QIconEngine *LazyIconEngine::clone() const
{
    auto *copy = new LazyIconEngine(m_make);
    copy->m_icon = m_icon;
    return copy;
}

QString LazyIconEngine::key() const
{
    return QStringLiteral("KelvarkLazyIconEngine");
}

// Asked before anything is drawn (an empty icon is not shown at all): answered without
// making it, since the icon it makes is never empty.
bool LazyIconEngine::isNull()
{
    return m_icon ? m_icon->isNull() : false;
}

bool LazyIconEngine::isMade() const
{
    return m_icon.has_value();
}

} // namespace kelvark
