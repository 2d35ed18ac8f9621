pragma ComponentBehavior: Bound
import QtQuick

// A speaker with two sound waves, drawn so it needs no icon font.
Canvas {
    id: icon
    property color color: "black"
    implicitWidth: 18
    implicitHeight: 16
    onColorChanged: icon.requestPaint()
    onPaint: {
        const ctx = icon.getContext("2d");
        const w = icon.width;
        const h = icon.height;
        ctx.reset();
        ctx.fillStyle = icon.color;
        ctx.strokeStyle = icon.color;
        ctx.lineWidth = Math.max(1.5, h / 10);
        ctx.lineCap = "round";
        ctx.beginPath();
        ctx.moveTo(0, h * 0.35);
        ctx.lineTo(w * 0.2, h * 0.35);
        ctx.lineTo(w * 0.45, h * 0.08);
        ctx.lineTo(w * 0.45, h * 0.92);
        ctx.lineTo(w * 0.2, h * 0.65);
        ctx.lineTo(0, h * 0.65);
        ctx.closePath();
        ctx.fill();
        for (const r of [0.22, 0.42]) {
            ctx.beginPath();
            ctx.arc(w * 0.45, h * 0.5, w * r + 2, -Math.PI / 4, Math.PI / 4, false);
            ctx.stroke();
        }
    }
}
