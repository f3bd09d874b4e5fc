/*
 * Edits the phone part of the transport settings. The widgets are built once, mostly without
 * texts; each open() words them in the current language and loads the stored values, and OK writes
 * them back. Cancel merely hides the window, since the next open() overwrites whatever was typed.
 */
#include "gui/settings/PhoneSettingsWindow.h"

#include "gui/AppContext.h"
#include "rules/StringCatalogue.h"
#include "settings/PasswordProtector.h"
#include "settings/UserRegistry.h"
#include "ui/Dialogs.h"
#include "ui/Guard.h"
#include "ui/Text.h"
#include "ui/WindowFrame.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QSpinBox>
#include <QStyle>

// Qt::Window makes this a window of its own although it has a parent, which still destroys it
// along with its other children.
PhoneSettingsWindow::PhoneSettingsWindow(AppContext& context, QWidget* owner)
    : QWidget(owner, Qt::Window), context_(context) {
    setObjectName(QStringLiteral("PhoneSettingsWindow"));
    auto* grid = new QGridLayout(this);
    // The index ties three places together: these names, the text keys in open() and the buddies
    // below. 0 is the address, 1 the port, 2 the user, 3 the password and 4 the country.
    const char* labelNames[] = {"LabelPhoneAddress", "LabelPhonePort", "LabelPhoneUser", "LabelPhonePassword",
                                "LabelPhoneCountry"};
    for (int i = 0; i < 5; ++i) {
        labels_[i] = new QLabel(this);
        labels_[i]->setObjectName(QLatin1String(labelNames[i]));
    }
    // Returns the pointer in its own type, so the result can be assigned to a member without a
    // cast.
    auto named = [this](auto* widget, const char* name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };
    address_ = named(new QLineEdit(this), "PhoneAddress");
    port_ = named(new QSpinBox(this), "PhonePort");
    // The range of usable TCP ports. setValue() keeps to it as well, so a stored 0 would show as
    // 1.
    port_->setRange(1, 65535);
    user_ = named(new QLineEdit(this), "PhoneUser");
    password_ = named(new QLineEdit(this), "PhonePassword");
    password_->setEchoMode(QLineEdit::Password);
    https_ = named(new QCheckBox(this), "PhoneHttps");
    country_ = named(new QLineEdit(this), "PhoneCountry");
    // Accepts an empty field or up to four digits; a letter, a plus sign or a fifth digit cannot
    // be typed.
    country_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), this));
    hint_ = named(new QLabel(this), "PhoneHint");
    hint_->setWordWrap(true);
    ok_ = named(new QPushButton(QStringLiteral("OK"), this), "PhoneOk");
    cancel_ = named(new QPushButton(QStringLiteral("Cancel"), this), "PhoneCancel");
    ok_->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    cancel_->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));

    // The grid has four columns, with labels in 0 and 2. The address field covers the remaining
    // three, the hint and the buttons all four.
    grid->addWidget(labels_[0], 0, 0);
    grid->addWidget(address_, 0, 1, 1, 3);
    grid->addWidget(labels_[1], 1, 0);
    grid->addWidget(port_, 1, 1);
    grid->addWidget(https_, 1, 2, 1, 2);
    grid->addWidget(labels_[2], 2, 0);
    grid->addWidget(user_, 2, 1);
    grid->addWidget(labels_[3], 2, 2);
    grid->addWidget(password_, 2, 3);
    grid->addWidget(labels_[4], 3, 0);
    grid->addWidget(country_, 3, 1);
    grid->addWidget(hint_, 4, 0, 1, 4);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    grid->addLayout(buttons, 5, 0, 1, 4);
    // The cast gives the branches a common type, as QSpinBox and QLineEdit pointers do not convert
    // to each other.
    for (int i = 0; i < 5; ++i)
        labels_[i]->setBuddy(i == 0   ? address_
                             : i == 1 ? static_cast<QWidget*>(port_)
                             : i == 2 ? user_
                             : i == 3 ? password_
                                      : country_);

    ui::setFrame(this, ui::Frame::FixedSystemMenu, QSize(420, 200));
    connect(ok_, &QPushButton::clicked, this,
            [this] { ui::guarded(*context_.dialogs, this, context_.catalogue(), [this] { okClick(); }); });
    connect(cancel_, &QPushButton::clicked, this, &QWidget::hide);
    // A plain QWidget, unlike QDialog, does not close on Escape, so the shortcut clicks Cancel.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, cancel_, &QPushButton::click);
}

void PhoneSettingsWindow::open() {
    const StringCatalogue* catalogue = context_.catalogue();
    // okClick() uses the catalogue, the registry and the protector without checking them; it
    // relies on the window not being shown when one is absent.
    if (!catalogue || !context_.registry || !context_.protector)
        return;
    const StringCatalogue& texts = *catalogue;
    setWindowTitle(ui::toQString(texts.text("PhoneSetCaption")));
    const char* keys[] = {"PhoneSetAddress", "PhoneSetPort", "PhoneSetUser", "PhoneSetPassword", "PhoneSetCountry"};
    for (int i = 0; i < 5; ++i)
        labels_[i]->setText(ui::toQString(texts.text(keys[i])));
    https_->setText(ui::toQString(texts.text("PhoneSetHttps")));
    hint_->setText(ui::toQString(texts.text("PhoneSetHint")));
    // Read anew at every opening. Calling open() while the window is already up therefore replaces
    // unsaved typing with the stored values.
    const settings::PhoneSettings phone =
        settings::loadTransportSettings(*context_.registry, *context_.protector).phone;
    address_->setText(ui::toQString(phone.address));
    port_->setValue(phone.port);
    user_->setText(ui::toQString(phone.user));
    password_->setText(ui::toQString(phone.password));
    https_->setChecked(phone.https);
    country_->setText(ui::toQString(phone.countryCode));
    // Room for the language's texts, the hint in as many lines as it takes.
    hint_->setMinimumHeight(hint_->heightForWidth(400));
    // Comes after the texts and the hint's height are set, because the size is fitted to them.
    ui::fitFixedSize(this, QSize(420, 200));
    ui::centerOnScreen(this);
    show();
    // show() does nothing for a window that is already visible, so raising and activating bring it
    // to the front in that case.
    raise();
    activateWindow();
    address_->setFocus();
}

// A password that cannot be protected is not stored, and the window stays open with the reason.
void PhoneSettingsWindow::okClick() {
    // The whole set is loaded again and only its phone fields are replaced, so the other
    // transports' settings are written back as they are stored now, not as they were at opening.
    settings::TransportSettings s = settings::loadTransportSettings(*context_.registry, *context_.protector);
    // Blanks around the address are dropped, and one of blanks alone becomes empty, which keeps
    // DeliveryWatch from polling. The user name and password are taken as typed, since a blank may
    // belong to them.
    s.phone.address = ui::toCp1251(address_->text().trimmed());
    s.phone.port = port_->value();
    s.phone.user = ui::toCp1251(user_->text());
    s.phone.password = ui::toCp1251(password_->text());
    s.phone.https = https_->isChecked();
    s.phone.countryCode = ui::toCp1251(country_->text());
    try {
        settings::writeTransportSettings(*context_.registry, s, *context_.protector);
    } catch (const settings::PasswordError& e) {
        context_.dialogs->error(this, ui::toQString(context_.catalogue()->text("PasswordsNotStored")) +
                                          QLatin1Char('\n') + ui::errorText(e.what()));
        return;
    }
    hide();
}
