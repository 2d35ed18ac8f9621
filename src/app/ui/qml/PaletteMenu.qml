pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Kelvark.Ui as Ui

// A menu of the library window's bar. A menu is a popup of the window, not of the view, so
// it inherits none of the view's colours: it takes the palette itself. Its entries are made
// the first time it opens: most starts open no menu, and the entries of a closed bar held
// more memory than the rest of it.
Menu {
    id: paletteMenu
    // The entries, made as one MenuEntries holding them in their order.
    property Component entries: null
    palette.window: Ui.Palette.surface
    palette.windowText: Ui.Palette.primaryText
    palette.dark: Ui.Palette.border
    palette.mid: Ui.Palette.border
    palette.light: Ui.Palette.pressedSurface
    palette.midlight: Ui.Palette.border
    onAboutToShow: paletteMenu.makeEntries()

    function makeEntries() {
        if (paletteMenu.entries === null || paletteMenu.count > 0)
            return;
        const holder = paletteMenu.entries.createObject(paletteMenu) as MenuEntries;
        for (let i = 0; i < holder.items.length; ++i)
            paletteMenu.addItem(holder.items[i]);
        // Laid out now, so that the menu opens at the size of its entries.
        (paletteMenu.contentItem as ListView).forceLayout();
    }
}
