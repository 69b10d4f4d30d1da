#pragma once

// A painted pie: one wedge per value, a label beside each wedge and its share
// as a percentage inside it. Same calling protocol as the other charts.

#include <QColor>
#include <QVariant>
#include <QWidget>

#include <optional>
#include <vector>

// What the pie's canvas shows; rebuilt by every drawing operation.
struct PieFigure {
    enum class Content { Blank, Message, Pie };
    struct Wedge {
        double start_deg = 0;  // counter-clockwise from three o'clock
        double span_deg = 0;
        QColor color;
        QString label;
        QString percent;
    };
    Content content = Content::Blank;
    QColor figure_background{Qt::white};
    QColor axes_background{Qt::white};
    QColor label_color{Qt::black};
    QString title;
    QString message;
    std::vector<Wedge> wedges;
};

class PieCanvas : public QWidget {
    Q_OBJECT
public:
    explicit PieCanvas(QWidget* parent = nullptr);
    PieFigure figure;
    QSize sizeHint() const override { return {600, 400}; }

    // The pie's centre and radius for the canvas's size.
    std::pair<QPointF, double> pieGeometry() const;

    // Where a wedge's texts go. A wedge too narrow for its percentage carries
    // it in its outside label; outside labels that would touch are moved
    // apart along their side of the pie and joined to their wedge by a line.
    struct LabelPlace {
        QRectF rect;                 // the outside label
        QString text;                // the label, with the percentage when not inside
        bool right = true;           // on the pie's right: left-aligned
        bool percent_inside = true;  // the percentage inside the wedge
        bool moved = false;          // away from its wedge: drawn with a leader line
        QPointF rim;                 // the leader line's end on the rim
    };
    // One place per wedge, in wedge order.
    std::vector<LabelPlace> labelLayout() const;
    // Narrower wedges carry their percentage outside.
    static constexpr double kPercentInsideDeg = 18.0;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class PieChart : public QWidget {
    Q_OBJECT
public:
    explicit PieChart(QWidget* parent = nullptr);

    // Keys "labels", "values", "colors" (optional; cycled when shorter); then redraws.
    void update_data(const QVariant& data);
    void refresh_chart();
    // "dark" selects the dark colours, any other text the light ones.
    void set_theme(const QString& theme);
    // Sets `theme` from the kit's theme and redraws (called at every switch).
    void _follow_kit_theme();
    void set_title(const QString& title);
    void clear();

    QVariantList labels;
    QVariantList values;
    std::optional<QVariantList> colors;
    QString theme = QStringLiteral("light");
    PieCanvas* canvas = nullptr;

    // The colours used when none are given.
    static const QStringList default_colors;
    // Sans-serif families tried first for the pie's texts.
    static QStringList fontFamilies();
};
