// The Android phone's settings: a window of their own, opened from the connection page; they
// live in the settings read at start and written at exit.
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
    phoneSettings_ = new PhoneSettingsWindow(context_, this);
    auto* button = new QPushButton(QString::fromUtf8("Телефон…"), ui_->TabSheet5);
    button->setObjectName(QStringLiteral("PhoneSettings"));
    button->setToolTip(QString::fromUtf8("Настройки телефона Android, через который уходят сообщения операторов"));
    button->setAutoDefault(false);
    // Beside the pace, which needs no more than its column.
    ui_->connectionPage->addWidget(ui_->pace, 3, 3);
    ui_->connectionPage->addWidget(button, 3, 4);
    QObject::connect(button, &QPushButton::clicked, this, [this] {
        ui::guarded(*context_.dialogs, this, context_.catalogue(), [this] { phoneSettings_->open(); });
    });
}

settings::TransportSettings TForm1::transportSettings() const {
    if (!context_.registry || !context_.protector)
        return {};
    return settings::loadTransportSettings(*context_.registry, *context_.protector);
}
