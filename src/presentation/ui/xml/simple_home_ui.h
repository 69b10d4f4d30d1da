/*
 * Builds a 560 by 370 window that shows one lottery draw: a title card, a card with the game
 * choice, the period, the time and five number balls, and a strip of four buttons. The style
 * functions return plain strings, which setupUi applies while it creates the widgets from the
 * outside in. setupUi then calls retranslateUi for the texts and finally connects slots by object
 * name. The members are bare pointers with no value until setupUi has run, so it must come before
 * any other use. The widgets belong to their Qt parents and go when the root widget goes; the form
 * object deletes nothing.
 */
#pragma once

// The compact home window's form (Ui_Form): builds the window's whole widget
// tree on a root widget; retranslateUi puts in the title and every text.
// Kit types are written with "::" because several members carry the name of
// their own class (CardWidget, BodyLabel, CaptionLabel, ElevatedCardWidget).

#include "src/presentation/ui/fluent/fluent.h"

#include <QtCore/QVariant>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

// Style sheets of the form. The label sheets open with the kit's light rules
// for its label kinds; the label's own rule comes last and decides.
namespace simple_home_sheets {

// Shared opening of the ball and period sheets. It ends with a line break so that a caller can
// append its own rule directly. Where two rules have the same selector the later one wins, so a
// ball's TitleLabel rule turns the black set here into white.
inline QString label_kinds() {
    return QStringLiteral(
        "CaptionLabel, BodyLabel, StrongBodyLabel, SubtitleLabel, TitleLabel {\n    color: black;\n}\n"
        "HyperlinkLabel {\n    color: #009faa;\n}\n"
        "HyperlinkLabel:hover {\n    color: #007780;\n}\n"
        "HyperlinkLabel:pressed {\n    color: #00a7b3;\n}\n"
        "FluentLabel {\n    color: rgba(0, 0, 0, 255);\n}\n");
}

// A number ball: a filled circle 60 pixels across with a white bold digit.
inline QString ball(const QString& background) {
    // The argument is put inside the braces as it is, so it must be a whole declaration with its
    // semicolon, such as "background-color: rgb(241, 115, 172);". The radius of 30 is half of the
    // 60 pixel side, which is what makes the square a circle; a new size needs a new radius, and
    // new size limits in setupUi too.
    return label_kinds() + QStringLiteral("TitleLabel {\n    ") + background +
           QStringLiteral(
               "\n    color: #fff;\n    border-radius: 30px;\n    font-size: 28px;\n    font-weight: 700;\n"
               "    width: 60px;\n    height: 60px;\n    min-width: 60px;\n    max-width: 60px;\n"
               "    min-height: 60px;\n    max-height: 60px;\n}");
}

// The period: a blue semibold number of 18 pixels.
inline QString period() {
    // The rule is tied to StrongBodyLabel, the class of num7. On a label of another kind only the
    // shared rules would take effect.
    return label_kinds() +
           QStringLiteral("StrongBodyLabel {\n    font-size: 18px;\n    font-weight: 600;\n    color: #3b82f6;\n}");
}

// The kit's light rules for its button kinds, then a transparent, borderless
// pill in every state.
inline QString flat_pill_buttons() {
    // The closing rule has to name each state separately. A selector with a state outranks the
    // bare class name, so a single PillPushButton rule would lose to the grey hover background
    // above it. It changes only background and border, which leaves the teal text of a checked
    // button in place.
    return QStringLiteral(
        "PushButton, ToolButton, PillPushButton {\n    color: black;\n    background: #fdfdfd;\n"
        "    border: 1px solid #e5e5e5;\n    border-bottom: 1px solid #d1d1d1;\n    border-radius: 5px;\n"
        "    padding: 5px 12px 6px 12px;\n    outline: none;\n}\n"
        "PushButton:hover, ToolButton:hover, PillPushButton:hover {\n    background: #f7f7f7;\n}\n"
        "PushButton:pressed, ToolButton:pressed, PillPushButton:pressed {\n    color: #5c5c5c;\n    background: "
        "#f3f3f3;\n}\n"
        "PushButton:disabled, ToolButton:disabled, PillPushButton:disabled {\n    color: #a2a2a2;\n"
        "    background: #f5f5f5;\n}\n"
        "PrimaryPushButton {\n    color: white;\n    background-color: #009faa;\n    border: 1px solid #00a7b3;\n"
        "    border-bottom: 1px solid #007780;\n}\n"
        "PrimaryPushButton:hover {\n    background-color: #00a7b3;\n}\n"
        "PrimaryPushButton:pressed {\n    background-color: #007780;\n}\n"
        "PillPushButton {\n    border-radius: 13px;\n}\n"
        "PillPushButton:checked, PillPushButton:checked:hover, PillPushButton:checked:pressed {\n    color: "
        "#009faa;\n}\n"
        "PillPushButton:checked:disabled {\n    color: #a2a2a2;\n}\n"
        "PillPushButton,\nPillPushButton:hover,\nPillPushButton:pressed,\nPillPushButton:disabled,\n"
        "PillPushButton:checked,\nPillPushButton:checked:hover,\nPillPushButton:checked:pressed,\n"
        "PillPushButton:checked:disabled {\n    background: transparent;\n    border: none;\n}");
}

}  // namespace simple_home_sheets

// One object serves one window. A second setupUi call would overwrite the pointers, and a root
// widget that already has a layout does not take another.
class Ui_Form {
public:
    // The window's outer column: title card, draw card and button strip, from top to bottom.
    QVBoxLayout* verticalLayout_3;
    ::CardWidget* CardWidget_2;
    QVBoxLayout* verticalLayout_4;
    ::TitleLabel* TitleLabel_7;
    // A plain Qt label among the kit's own, so its look comes from the sheet set on it in setupUi.
    QLabel* subtitleLabel_2;
    ::CardWidget* CardWidget;
    // The draw card's column: the game choice, then the period and time, then the balls.
    QVBoxLayout* verticalLayout_2;
    QFrame* frame04;
    QHBoxLayout* horizontalLayout;
    // Works with horizontalSpacer_5 at the other end of the row: both expand equally and so keep
    // the caption and the box in the middle.
    QSpacerItem* horizontalSpacer_3;
    ::BodyLabel* BodyLabel;
    ::ComboBox* SelectGamesBox;
    QSpacerItem* horizontalSpacer_5;
    QFrame* frame03;
    QHBoxLayout* horizontalLayout_2;
    // The left half of the pair that centres the period row; horizontalSpacer is the right half.
    QSpacerItem* horizontalSpacer_2;
    ::CaptionLabel* CaptionLabel;
    ::StrongBodyLabel* num7;
    ::CaptionLabel* CaptionLabel_2;
    ::CaptionLabel* CaptionLabel_3;
    ::CaptionLabel* OpenTime;
    QSpacerItem* horizontalSpacer;
    ::ElevatedCardWidget* ElevatedCardWidget;
    // The row of the five balls, num1 to num5 from left to right.
    QHBoxLayout* horizontalLayout_3;
    ::TitleLabel* num1;
    ::TitleLabel* num2;
    ::TitleLabel* num3;
    ::TitleLabel* num4;
    ::TitleLabel* num5;
    ::ElevatedCardWidget* ElevatedCardWidget_2;
    QHBoxLayout* horizontalLayout_4;
    ::PillPushButton* ViewHistoryBtn;
    ::PillPushButton* ListeningTaskBtn;
    ::PillPushButton* AddTaskBtn;
    ::PillPushButton* SettingBtn;

    // Each widget gets its parent in its constructor and is then added to a layout, which settles
    // its place. The order of the addWidget and addItem calls is therefore the order on screen.
    void setupUi(QWidget* Form) {
        // A name the caller has already given is kept. The texts do not depend on it, since
        // retranslateUi looks them up under the fixed context "Form".
        if (Form->objectName().isEmpty()) Form->setObjectName("Form");
        Form->resize(560, 370);
        // One local policy is reused for most of the blocks: the width may adapt, the height stays
        // at the size hint. setSizePolicy stores a copy, so changing the local afterwards does not
        // disturb widgets set up earlier.
        QSizePolicy sizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        sizePolicy.setHorizontalStretch(0);
        sizePolicy.setVerticalStretch(0);
        // The height-for-width flag is taken from the widget that is about to receive the policy.
        // Skipping this step would hand it the flag left over from the widget before.
        sizePolicy.setHeightForWidth(Form->sizePolicy().hasHeightForWidth());
        Form->setSizePolicy(sizePolicy);
        verticalLayout_3 = new QVBoxLayout(Form);
        verticalLayout_3->setObjectName("verticalLayout_3");
        CardWidget_2 = new ::CardWidget(Form);
        CardWidget_2->setObjectName("CardWidget_2");
        sizePolicy.setHeightForWidth(CardWidget_2->sizePolicy().hasHeightForWidth());
        CardWidget_2->setSizePolicy(sizePolicy);
        verticalLayout_4 = new QVBoxLayout(CardWidget_2);
        verticalLayout_4->setObjectName("verticalLayout_4");
        TitleLabel_7 = new ::TitleLabel(CardWidget_2);
        TitleLabel_7->setObjectName("TitleLabel_7");
        sizePolicy.setHeightForWidth(TitleLabel_7->sizePolicy().hasHeightForWidth());
        TitleLabel_7->setSizePolicy(sizePolicy);
        TitleLabel_7->setAlignment(Qt::AlignCenter);

        verticalLayout_4->addWidget(TitleLabel_7);

        subtitleLabel_2 = new QLabel(CardWidget_2);
        subtitleLabel_2->setObjectName("subtitleLabel_2");
        sizePolicy.setHeightForWidth(subtitleLabel_2->sizePolicy().hasHeightForWidth());
        subtitleLabel_2->setSizePolicy(sizePolicy);
        // Declarations without a selector apply to the label itself, so no class or object name is
        // needed here.
        subtitleLabel_2->setStyleSheet(QString::fromUtf8("font-size: 16px; color: #6b7280; margin: 5px 0;"));
        subtitleLabel_2->setAlignment(Qt::AlignCenter);

        verticalLayout_4->addWidget(subtitleLabel_2);

        verticalLayout_3->addWidget(CardWidget_2);

        CardWidget = new ::CardWidget(Form);
        CardWidget->setObjectName("CardWidget");
        sizePolicy.setHeightForWidth(CardWidget->sizePolicy().hasHeightForWidth());
        CardWidget->setSizePolicy(sizePolicy);
        verticalLayout_2 = new QVBoxLayout(CardWidget);
        verticalLayout_2->setObjectName("verticalLayout_2");
        frame04 = new QFrame(CardWidget);
        frame04->setObjectName("frame04");
        sizePolicy.setHeightForWidth(frame04->sizePolicy().hasHeightForWidth());
        frame04->setSizePolicy(sizePolicy);
        // Sets a least height of 60 pixels; a width of 0 means no lower limit.
        frame04->setMinimumSize(QSize(0, 60));
        horizontalLayout = new QHBoxLayout(frame04);
        horizontalLayout->setObjectName("horizontalLayout");
        horizontalSpacer_3 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);

        horizontalLayout->addItem(horizontalSpacer_3);

        BodyLabel = new ::BodyLabel(frame04);
        BodyLabel->setObjectName("BodyLabel");
        // The property is set by name, so a misspelt name would not stop the build: Qt would store
        // it as a dynamic property and the font size would not follow.
        BodyLabel->setProperty("pixelFontSize", QVariant(18));

        horizontalLayout->addWidget(BodyLabel);

        SelectGamesBox = new ::ComboBox(frame04);
        SelectGamesBox->setObjectName("SelectGamesBox");
        // The box has a policy of its own because its height, too, may grow or shrink, unlike the
        // fixed height of the blocks around it.
        QSizePolicy sizePolicy1(QSizePolicy::Preferred, QSizePolicy::Preferred);
        sizePolicy1.setHorizontalStretch(0);
        sizePolicy1.setVerticalStretch(0);
        sizePolicy1.setHeightForWidth(SelectGamesBox->sizePolicy().hasHeightForWidth());
        SelectGamesBox->setSizePolicy(sizePolicy1);
        QFont font;
        // This size is in points and follows the screen's resolution, while the caption beside it
        // is given its 18 in pixels.
        font.setPointSize(13);
        font.setBold(false);
        SelectGamesBox->setFont(font);

        horizontalLayout->addWidget(SelectGamesBox);

        horizontalSpacer_5 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);

        horizontalLayout->addItem(horizontalSpacer_5);

        verticalLayout_2->addWidget(frame04);

        frame03 = new QFrame(CardWidget);
        frame03->setObjectName("frame03");
        sizePolicy.setHeightForWidth(frame03->sizePolicy().hasHeightForWidth());
        frame03->setSizePolicy(sizePolicy);
        horizontalLayout_2 = new QHBoxLayout(frame03);
        horizontalLayout_2->setObjectName("horizontalLayout_2");
        horizontalSpacer_2 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);

        horizontalLayout_2->addItem(horizontalSpacer_2);

        // The period is split over three labels, which read together as 第2025001期. That way only
        // the number in the middle takes the blue style, and a new period means changing num7
        // alone.
        CaptionLabel = new ::CaptionLabel(frame03);
        CaptionLabel->setObjectName("CaptionLabel");

        horizontalLayout_2->addWidget(CaptionLabel);

        num7 = new ::StrongBodyLabel(frame03);
        num7->setObjectName("num7");
        num7->setStyleSheet(simple_home_sheets::period());

        horizontalLayout_2->addWidget(num7);

        CaptionLabel_2 = new ::CaptionLabel(frame03);
        CaptionLabel_2->setObjectName("CaptionLabel_2");

        horizontalLayout_2->addWidget(CaptionLabel_2);

        CaptionLabel_3 = new ::CaptionLabel(frame03);
        CaptionLabel_3->setObjectName("CaptionLabel_3");

        horizontalLayout_2->addWidget(CaptionLabel_3);

        // Holds only the time; its caption is the separate CaptionLabel_3, so an update can
        // replace this text whole.
        OpenTime = new ::CaptionLabel(frame03);
        OpenTime->setObjectName("OpenTime");

        horizontalLayout_2->addWidget(OpenTime);

        horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);

        horizontalLayout_2->addItem(horizontalSpacer);

        verticalLayout_2->addWidget(frame03);

        ElevatedCardWidget = new ::ElevatedCardWidget(CardWidget);
        ElevatedCardWidget->setObjectName("ElevatedCardWidget");
        ElevatedCardWidget->setMinimumSize(QSize(0, 80));
        // 16777215 is Qt's own upper limit for a widget's size, so the width stays free. With 80
        // as both least and greatest height the card is fixed at 80 pixels, which leaves 20 around
        // the 60 pixel balls for margins and border.
        ElevatedCardWidget->setMaximumSize(QSize(16777215, 80));
        // The selector goes by object name, so it depends on the setObjectName call above. It also
        // keeps the border on this card and off the balls inside it.
        ElevatedCardWidget->setStyleSheet(
            QString::fromUtf8("#ElevatedCardWidget{border: 2px solid rgb(236, 236, 236);border-radius: 8px;}"));
        horizontalLayout_3 = new QHBoxLayout(ElevatedCardWidget);
        horizontalLayout_3->setObjectName("horizontalLayout_3");
        num1 = new ::TitleLabel(ElevatedCardWidget);
        num1->setObjectName("num1");
        num1->setMinimumSize(QSize(60, 60));
        // Equal least and greatest sizes stop the layout from stretching the ball into an oval
        // when the window is wide.
        num1->setMaximumSize(QSize(60, 60));
        num1->setStyleSheet(simple_home_sheets::ball(QStringLiteral("background-color: rgb(241, 115, 172);")));
        num1->setAlignment(Qt::AlignCenter);

        horizontalLayout_3->addWidget(num1);

        num2 = new ::TitleLabel(ElevatedCardWidget);
        num2->setObjectName("num2");
        num2->setMinimumSize(QSize(60, 60));
        num2->setMaximumSize(QSize(60, 60));
        num2->setStyleSheet(simple_home_sheets::ball(QStringLiteral("background-color: rgb(245, 108, 108);")));
        num2->setAlignment(Qt::AlignCenter);

        horizontalLayout_3->addWidget(num2);

        num3 = new ::TitleLabel(ElevatedCardWidget);
        num3->setObjectName("num3");
        // From this ball on only the least size is set in code; the max-width and max-height in
        // the ball sheet provide the upper limit of 60.
        num3->setMinimumSize(QSize(60, 60));
        num3->setStyleSheet(simple_home_sheets::ball(QStringLiteral("background-color: rgb(147, 115, 238);")));
        num3->setAlignment(Qt::AlignCenter);

        horizontalLayout_3->addWidget(num3);

        num4 = new ::TitleLabel(ElevatedCardWidget);
        num4->setObjectName("num4");
        num4->setMinimumSize(QSize(60, 60));
        num4->setStyleSheet(simple_home_sheets::ball(QStringLiteral("background-color: rgb(230, 162, 60);")));
        num4->setAlignment(Qt::AlignCenter);

        horizontalLayout_3->addWidget(num4);

        num5 = new ::TitleLabel(ElevatedCardWidget);
        num5->setObjectName("num5");
        num5->setMinimumSize(QSize(60, 60));
        num5->setStyleSheet(simple_home_sheets::ball(QStringLiteral("background-color: rgb(103, 194, 58);")));
        num5->setAlignment(Qt::AlignCenter);

        horizontalLayout_3->addWidget(num5);

        verticalLayout_2->addWidget(ElevatedCardWidget);

        verticalLayout_3->addWidget(CardWidget);

        ElevatedCardWidget_2 = new ::ElevatedCardWidget(Form);
        ElevatedCardWidget_2->setObjectName("ElevatedCardWidget_2");
        sizePolicy.setHeightForWidth(ElevatedCardWidget_2->sizePolicy().hasHeightForWidth());
        ElevatedCardWidget_2->setSizePolicy(sizePolicy);
        ElevatedCardWidget_2->setMinimumSize(QSize(50, 50));
        horizontalLayout_4 = new QHBoxLayout(ElevatedCardWidget_2);
        horizontalLayout_4->setObjectName("horizontalLayout_4");
        ViewHistoryBtn = new ::PillPushButton(ElevatedCardWidget_2);
        ViewHistoryBtn->setObjectName("ViewHistoryBtn");
        // With Minimum the size hint is the smallest width allowed, so a button's text is not
        // squeezed, while the four buttons can still widen to share the strip.
        QSizePolicy sizePolicy2(QSizePolicy::Minimum, QSizePolicy::Preferred);
        sizePolicy2.setHorizontalStretch(0);
        sizePolicy2.setVerticalStretch(0);
        sizePolicy2.setHeightForWidth(ViewHistoryBtn->sizePolicy().hasHeightForWidth());
        ViewHistoryBtn->setSizePolicy(sizePolicy2);
        // A style sheet covers the widget it is set on and that widget's children, so this one
        // does not reach the buttons beside it.
        ViewHistoryBtn->setStyleSheet(simple_home_sheets::flat_pill_buttons());

        horizontalLayout_4->addWidget(ViewHistoryBtn);

        ListeningTaskBtn = new ::PillPushButton(ElevatedCardWidget_2);
        ListeningTaskBtn->setObjectName("ListeningTaskBtn");
        sizePolicy2.setHeightForWidth(ListeningTaskBtn->sizePolicy().hasHeightForWidth());
        ListeningTaskBtn->setSizePolicy(sizePolicy2);

        horizontalLayout_4->addWidget(ListeningTaskBtn);

        AddTaskBtn = new ::PillPushButton(ElevatedCardWidget_2);
        AddTaskBtn->setObjectName("AddTaskBtn");
        sizePolicy2.setHeightForWidth(AddTaskBtn->sizePolicy().hasHeightForWidth());
        AddTaskBtn->setSizePolicy(sizePolicy2);

        horizontalLayout_4->addWidget(AddTaskBtn);

        SettingBtn = new ::PillPushButton(ElevatedCardWidget_2);
        SettingBtn->setObjectName("SettingBtn");
        sizePolicy2.setHeightForWidth(SettingBtn->sizePolicy().hasHeightForWidth());
        SettingBtn->setSizePolicy(sizePolicy2);

        horizontalLayout_4->addWidget(SettingBtn);

        verticalLayout_3->addWidget(ElevatedCardWidget_2);

        // Called only now because it writes to the labels, the box and the buttons without
        // checking any pointer.
        retranslateUi(Form);

        // Connects slots of the root widget whose names follow Qt's pattern, for example
        // on_SettingBtn_clicked, to the child of that object name. It has to run after the
        // children exist and have their names, and renaming an object silently drops such a
        // connection.
        QMetaObject::connectSlotsByName(Form);
    }  // setupUi

    // May be called again after a language change. It then writes its fixed texts over whatever is
    // on show, including the game, the period, the time and the five digits, so the caller has to
    // put the current draw back afterwards.
    void retranslateUi(QWidget* Form) {
        // Where no translation is installed for a text, translate returns the source text, so the
        // Chinese wording below is what appears by default.
        Form->setWindowTitle(QCoreApplication::translate("Form", "Form", nullptr));
        TitleLabel_7->setText(QCoreApplication::translate("Form", "🎯 最新开奖", nullptr));
        subtitleLabel_2->setText(QCoreApplication::translate("Form", "实时更新彩票开奖结果", nullptr));
        BodyLabel->setText(QCoreApplication::translate("Form", "当前彩种：", nullptr));
        // Sets only the text shown in the box; the list of games to choose from is not filled
        // here.
        SelectGamesBox->setText(QCoreApplication::translate("Form", "双色球", nullptr));
        CaptionLabel->setText(QCoreApplication::translate("Form", "第", nullptr));
        num7->setText(QCoreApplication::translate("Form", "2025001", nullptr));
        CaptionLabel_2->setText(QCoreApplication::translate("Form", "期", nullptr));
        CaptionLabel_3->setText(QCoreApplication::translate("Form", "开奖时间：", nullptr));
        OpenTime->setText(QCoreApplication::translate("Form", "2025-01-02 21:15:00", nullptr));
        // The digits go in as text, one per ball, and the same digit may appear twice, as it does
        // here in num1 and num2.
        num1->setText(QCoreApplication::translate("Form", "2", nullptr));
        num2->setText(QCoreApplication::translate("Form", "2", nullptr));
        num3->setText(QCoreApplication::translate("Form", "3", nullptr));
        num4->setText(QCoreApplication::translate("Form", "4", nullptr));
        num5->setText(QCoreApplication::translate("Form", "4", nullptr));
        ViewHistoryBtn->setText(QCoreApplication::translate("Form", "📊 查看历史", nullptr));
        ListeningTaskBtn->setText(QCoreApplication::translate("Form", "🔔 监听任务", nullptr));
        AddTaskBtn->setText(QCoreApplication::translate("Form", "➕ 添加任务", nullptr));
        SettingBtn->setText(QCoreApplication::translate("Form", "⚙️ 软件设置", nullptr));
    }  // retranslateUi
};
