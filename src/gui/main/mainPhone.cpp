// The Android phone's settings: a window of their own, opened from the connection page, read at
// start and written at exit with the other settings.
#include "gui/main/main.h"

#include "gui/AppContext.h"
#include "gui/settings/PhoneSettingsWindow.h"
#include "rules/StringCatalogue.h"
#include "settings/TransportSettings.h"
#include "ui/Dialogs.h"
#include "ui/Guard.h"
#include "ui/Text.h"
#include "ui_main.h"

#include <QGridLayout>
#include <QPushButton>
#include <QSpinBox>

void TForm1::setUpPhoneSettings() {
    phoneSettings_ = new PhoneSettingsWindow(this);
    auto* button = new QPushButton(QString::fromUtf8("Телефон…"), ui_->TabSheet5);
    button->setObjectName(QStringLiteral("PhoneSettings"));
    button->setToolTip(QString::fromUtf8("Настройки телефона Android, через который уходят сообщения операторов"));
    button->setAutoDefault(false);
    // Beside the pace, which needs no more than its column.
    ui_->connectionPage->addWidget(ui_->pace, 3, 3);
    ui_->connectionPage->addWidget(button, 3, 4);
    QObject::connect(button, &QPushButton::clicked, this, [this] {
        ui::guarded(*context_.dialogs, this, context_.catalogue(), [this] {
            if (const StringCatalogue* texts = context_.catalogue())
                phoneSettings_->open(*texts);
        });
    });
}

settings::TransportSettings TForm1::transportSettings() const {
    settings::TransportSettings s;
    if (context_.registry && context_.protector)
        s = settings::loadTransportSettings(*context_.registry, *context_.protector);
    s.phone = phoneSettings_->kept();
    return s;
}

void TForm1::loadPhoneSettings() {
    if (context_.registry && context_.protector)
        phoneSettings_->keep(settings::loadTransportSettings(*context_.registry, *context_.protector).phone);
}

// Into the hive before it is saved. Nothing is written for a phone never set up; a password that
// cannot be protected keeps what was stored before, and the user hears of it once.
std::string TForm1::savePhoneSettings() {
    if (!context_.registry || !context_.protector)
        return {};
    const settings::TransportSettings stored = settings::loadTransportSettings(*context_.registry, *context_.protector);
    if (!context_.registry->keyExists(settings::kPhoneKey) && phoneSettings_->kept() == settings::PhoneSettings{})
        return {};
    settings::TransportSettings s = stored;
    s.phone = phoneSettings_->kept();
    try {
        settings::writeTransportSettings(*context_.registry, s, *context_.protector);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}
