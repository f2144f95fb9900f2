import QtQuick

// A line through (index, value) of the round trips, with the value axis and its marks on the
// left and the sample axis below. Drawn on a canvas; an empty list draws the axes only.
Item {
    id: chart
    property var values: []
    property color lineColor: "#e8ff3a"
    property color axisColor: "#9a9aa3"
    property string xTitle: "Sample"
    property string yTitle: "RTT (ms)"
    readonly property real leftGutter: 52
    readonly property real bottomGutter: 30
    implicitHeight: 140
    Accessible.role: Accessible.Chart
    Accessible.name: qsTr("RTT history")

    onValuesChanged: canvas.requestPaint()
    onWidthChanged: canvas.requestPaint()
    onHeightChanged: canvas.requestPaint()

    // "Nice" steps (1, 2 or 5 times a power of ten) about four to the axis.
    function step(range) {
        if (!(range > 0))
            return 1
        const raw = range / 4
        const power = Math.pow(10, Math.floor(Math.log(raw) / Math.LN10))
        for (const m of [1, 2, 5, 10])
            if (raw <= m * power)
                return m * power
        return 10 * power
    }

    Canvas {
        id: canvas
        anchors.fill: parent
        renderStrategy: Canvas.Immediate
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const w = width - chart.leftGutter - 4
            const h = height - chart.bottomGutter - 6
            const x0 = chart.leftGutter
            const y0 = 6
            const v = chart.values
            let top = 1
            for (let i = 0; i < v.length; ++i)
                top = Math.max(top, v[i])
            const s = chart.step(top)
            top = Math.ceil(top / s) * s
            const count = Math.max(1, v.length - 1)

            ctx.font = "10px sans-serif"
            ctx.fillStyle = chart.axisColor
            ctx.strokeStyle = Qt.rgba(chart.axisColor.r, chart.axisColor.g, chart.axisColor.b, 0.25)
            ctx.lineWidth = 1
            ctx.textAlign = "right"
            ctx.textBaseline = "middle"
            for (let m = 0; m <= top + s / 2; m += s) {
                const y = y0 + h - m / top * h
                ctx.beginPath()
                ctx.moveTo(x0, y)
                ctx.lineTo(x0 + w, y)
                ctx.stroke()
                ctx.fillText(String(Math.round(m * 10) / 10), x0 - 6, y)
            }
            ctx.textAlign = "center"
            ctx.textBaseline = "top"
            const xs = Math.max(1, Math.round(chart.step(count)))
            for (let k = 0; k <= count; k += xs)
                ctx.fillText(String(k), x0 + k / count * w, y0 + h + 4)
            ctx.fillText(chart.xTitle, x0 + w / 2, y0 + h + 16)
            ctx.save()
            ctx.translate(10, y0 + h / 2)
            ctx.rotate(-Math.PI / 2)
            ctx.textBaseline = "middle"
            ctx.fillText(chart.yTitle, 0, 0)
            ctx.restore()

            if (v.length === 0)
                return
            ctx.strokeStyle = chart.lineColor
            ctx.lineWidth = 2
            ctx.lineJoin = "round"
            ctx.beginPath()
            for (let i = 0; i < v.length; ++i) {
                const x = x0 + (v.length === 1 ? w / 2 : i / count * w)
                const y = y0 + h - Math.max(0, v[i]) / top * h
                if (i === 0)
                    ctx.moveTo(x, y)
                else
                    ctx.lineTo(x, y)
            }
            if (v.length === 1)
                ctx.lineTo(x0 + w / 2 + 1, y0 + h - Math.max(0, v[0]) / top * h)
            ctx.stroke()
        }
    }
}
