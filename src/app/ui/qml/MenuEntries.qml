import QtQuick

// The entries of a PaletteMenu in their order, made when it first opens.
QtObject {
    default property list<Item> items
}
