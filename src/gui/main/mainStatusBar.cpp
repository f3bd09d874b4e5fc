// The status bar: three panels that the program writes its progress, the alphabet and the
// counter into, sized for the texts of the interface language.
#include "gui/main/main.h"

#include "gui/AppContext.h"
#include "rules/composer.h"
#include "sending/Dispatch.h"
#include "ui/Text.h"
#include "ui/WindowFrame.h"
#include "ui_main.h"

#include <QFontMetricsF>
#include <QLabel>
#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

// The room a panel leaves for its text: a framed label indents its text by half an "x", and
// the same is kept free on the other side so that no text touches the frame.
int textRoom(const QLabel* panel) {
    return panel->contentsRect().width() - panel->fontMetrics().horizontalAdvance(QLatin1Char('x'));
}

// The panel width that shows each of the texts whole (a pixel more than their exact width).
int widthFor(const QLabel* panel, std::initializer_list<std::string> texts) {
    const QFontMetricsF metrics(panel->font());
    qreal widest = 0;
    for (const std::string& text : texts)
        widest = std::max(widest, metrics.horizontalAdvance(ui::toQString(text)));
    return static_cast<int>(std::ceil(widest)) + 1 + panel->fontMetrics().horizontalAdvance(QLatin1Char('x')) +
           2 * panel->frameWidth();
}

// A catalogue text with its "%1" filled in.
std::string withNumber(std::string text, const std::string& number) {
    if (const std::size_t at = text.find("%1"); at != std::string::npos)
        text.replace(at, 2, number);
    return text;
}

} // namespace

void TForm1::setPanel(int index, const std::string& text) {
    if (index == 0 && context_.statusOutput && !text.empty() && text != panelTexts_[0])
        context_.statusOutput(text);
    panelTexts_[index] = text;
    // A panel whose text changed is painted with the next pass of the event loop, together with
    // whatever else changed, and not at all when it did not; a status shown while the window
    // waits is painted by that wait's own repaint.
    showPanel(index);
}

std::string TForm1::panel(int index) const {
    return panelTexts_[index];
}

void TForm1::showPanel(int index) {
    QLabel* shown = panels_[index];
    const QString whole = ui::toQString(panelTexts_[index]);
    const QString cut = shown->fontMetrics().elidedText(whole, Qt::ElideRight, std::max(0, textRoom(shown)));
    shown->setText(cut);
    shown->setToolTip(cut == whole ? QString() : whole);
}

bool TForm1::fitStatusPanels() {
    if (!context_.catalogue())
        return false;
    const int alphabet = widthFor(panels_[1], {text("strrus"), text("strlat")});
    // The counter as it reads at the largest limit, with parts up to 99.
    const int limit = std::max(context_.state.maxLatHeld, context_.state.maxRusHeld) + 1;
    const int counter = widthFor(panels_[2], {composer::remainingText(text("Left"), text("symb"), limit) +
                                                  composer::partsSuffix(text("message"), 99),
                                              text("ErrorSymb"), sending::fillIn(text("SmsLeftGsm"), {"153", "99"}),
                                              sending::fillIn(text("SmsLeftUcs"), {"67", "99"})});
    // What the program itself writes there; a host name, a sender address or the summary of a
    // run with held messages may still be cut.
    const int status = widthFor(panels_[0], {text("puttooutbox"), text("nomessage"), text("notsent"),
                                             text("connecting"), text("StartSent"), text("SendMessage"),
                                             text("sentmessage") + " 99.99", withNumber(text("SentCount"), "999"),
                                             "Connected", "Disconnecting...", "On Line", "Error"});
    panels_[1]->setFixedWidth(std::max(33, alphabet));
    panels_[2]->setFixedWidth(std::max(50, counter));
    panels_[0]->setMinimumWidth(std::max(135, status));
    const bool grown = ui::fitFixedSize(this, QSize(330, 299));
    if (grown && isVisible())
        ui::keepOnScreen(this); // grown for a language's texts, it stays on screen
    for (int i = 0; i < 3; ++i)
        showPanel(i);
    return grown;
}
