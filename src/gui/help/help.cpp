#include "gui/help/help.h"

#include "gui/AppContext.h"
#include "gui/Workspace.h"
#include "rules/StringCatalogue.h"
#include "tables/OperatorDirectory.h"
#include "ui/Text.h"
#include "ui/WindowFrame.h"
#include "ui_help.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeySequence>
#include <QShortcut>

TForm4::TForm4(AppContext& context) : ui_(std::make_unique<Ui::TForm4>()), context_(context) {
    ui_->setupUi(this);
    // The help text is a little larger than the other windows' type: 13 pixels to their 11.
    QFont font = ui_->Label1->font();
    font.setPointSizeF(font.pointSizeF() * 13.0 / 11.0);
    ui_->Label1->setFont(font);
    ui::setFrame(this, ui::Frame::FixedSystemMenu, QSize(495, 278));
    ui::centerOnScreen(this);
    ui_->Label1->installEventFilter(this);
    QObject::connect(ui_->SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    QObject::connect(escape, &QShortcut::activated, this, &QWidget::close);
    context_.form4 = this;
}

TForm4::~TForm4() {
    context_.form4 = nullptr;
}

bool TForm4::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->Label1 && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        placeGenerateButton();
    return QWidget::eventFilter(watched, event);
}

// The texts of the interface language, when a language file gave them; the Russian ones of the
// window itself otherwise.
void TForm4::showEvent(QShowEvent* event) {
    if (const StringCatalogue* catalogue = context_.catalogue()) {
        const auto use = [catalogue](const char* key, auto&& set) {
            if (const std::string& text = catalogue->text(key); !text.empty())
                set(ui::toQString(text).replace(QStringLiteral("\\n"), QStringLiteral("\n")));
        };
        use("HelpCaption", [this](const QString& text) { setWindowTitle(text); });
        use("HelpText", [this](const QString& text) { ui_->Label1->setText(text); });
        use("HelpGenerate", [this](const QString& text) { ui_->SpeedButton1->setToolTip(text); });
        ui::fitFixedSize(this, QSize(495, 278)); // another language's text may need more room
    }
    QWidget::showEvent(event);
    placeGenerateButton();
}

// The button stands right after the last words of the text, "click here".
void TForm4::placeGenerateButton() {
    QLabel* label = ui_->Label1;
    const QString text = label->text();
    const QString lastLine = text.mid(text.lastIndexOf(QLatin1Char('\n')) + 1);
    const QFontMetrics metrics(label->font());
    const QRect area = label->contentsRect();
    const int textHeight = metrics.boundingRect(area, Qt::AlignLeft | Qt::AlignTop, text).height();
    const QPoint lineStart = label->mapTo(this, area.topLeft()) + QPoint(0, textHeight - metrics.height());
    QToolButton* button = ui_->SpeedButton1;
    button->adjustSize();
    button->move(lineStart.x() + metrics.horizontalAdvance(lastLine) + 4,
                 lineStart.y() + (metrics.height() - button->height()) / 2);
    button->raise();
}

// Prepares in the composer the message that tells a subscriber how to switch on Cyrillic
// reception; the user then types the number of the phone that is to receive it.
void TForm4::SpeedButton1Click() {
    std::string operatorKey;
    for (const tables::OperatorEntry& entry : context_.workspace->operators()) {
        if (const std::string key = tables::OperatorKey(entry); key.starts_with("UMC")) {
            operatorKey = key;
            break;
        }
    }
    close();
    emit messagePrepared(QStringLiteral("Для приема сообщений на кириллице, пошлите любую смс по номеру 10108"),
                         operatorKey);
}
