#include "ui/LanguageEntry.h"

#include "ui/DataBinding.h"
#include "ui/PageControl.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <typeinfo>

namespace ui {

namespace {

// The kind itself, not one derived from it (a subclass without its own meta-object included).
template <typename T> T* exactly(QObject* object) {
    return typeid(*object) == typeid(T) ? static_cast<T*>(object) : nullptr;
}

void collect(QObject* parent, std::vector<QObject*>& out) {
    for (QObject* child : parent->children()) {
        // Another window parented to this one keeps its own components; popup menus belong here.
        if (auto* w = qobject_cast<QWidget*>(child); w && w->isWindow() && w->windowType() != Qt::Popup)
            continue;
        out.push_back(child);
        collect(child, out);
    }
}

// A page of a tab control is a plain widget; its caption is the text of its tab.
bool setPageCaption(QWidget* page, const QString& caption) {
    auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
    if (!stack || stack->indexOf(page) < 0)
        return false;
    if (auto* pages = qobject_cast<PageControl*>(stack->parentWidget())) {
        if (QToolButton* tab = pages->tabButton(page)) {
            page->setWindowTitle(caption);
            tab->setText(caption);
            return true;
        }
    }
    if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget())) {
        tabs->setTabText(tabs->indexOf(page), caption);
        return true;
    }
    return false;
}

bool onToolBar(const QAction* action) {
    for (const QObject* o : action->associatedObjects())
        if (qobject_cast<const QToolBar*>(o))
            return true;
    return false;
}

template <typename W> void setCaptionAndHint(W* widget, const QString& value, const QString& hint) {
    widget->setText(value);
    if (!hint.isEmpty())
        widget->setToolTip(hint);
}

// An item appended to a list that shows none stays unselected, and the list's own handlers
// hear of no change: the user chose nothing.
void appendItem(QComboBox* box, const QString& item) {
    if (box->currentIndex() >= 0) {
        box->addItem(item);
        return;
    }
    const QSignalBlocker quiet(box);
    box->addItem(item);
    box->setCurrentIndex(-1);
}

// Sets the hint of a control whose caption the entry does not reach; a hint left in the
// built-in language could otherwise never be translated.
EntryResult applyHintOnly(QObject* c, const QString& hint) {
    auto* w = qobject_cast<QWidget*>(c);
    if (!w || hint.isEmpty())
        return EntryResult::UnsupportedKind;
    w->setToolTip(hint);
    return EntryResult::Applied;
}

EntryResult applyToComponent(QObject* c, const QString& value, const QString& hint) {
    if (auto* w = exactly<QLabel>(c))
        setCaptionAndHint(w, value, hint);
    else if (auto* w = exactly<QToolButton>(c))
        setCaptionAndHint(w, value, hint);
    else if (auto* w = exactly<QPushButton>(c))
        setCaptionAndHint(w, value, hint);
    else if (auto* w = exactly<QRadioButton>(c))
        setCaptionAndHint(w, value, hint);
    else if (auto* w = exactly<QCheckBox>(c))
        setCaptionAndHint(w, value, hint);
    else if (auto* w = exactly<QComboBox>(c))
        appendItem(w, value);
    else if (auto* w = exactly<QGroupBox>(c))
        w->setTitle(value);
    else if (auto* a = exactly<QAction>(c); a && onToolBar(a))
        setCaptionAndHint(a, value, hint);
    else if (a)
        a->setText(value);
    else if (auto* w = exactly<QWidget>(c); !(w && setPageCaption(w, value)))
        return applyHintOnly(c, hint);
    return EntryResult::Applied;
}

// A field is reached by its name in every grid model of the window that shows it.
bool setFieldTitle(const std::vector<QObject*>& components, const QString& field, const QString& title) {
    std::vector<DatasetModel*> models;
    auto note = [&models](QObject* o) {
        if (auto* m = qobject_cast<DatasetModel*>(o); m && std::find(models.begin(), models.end(), m) == models.end())
            models.push_back(m);
    };
    for (QObject* c : components) {
        note(c);
        if (auto* view = qobject_cast<QAbstractItemView*>(c))
            note(view->model());
    }
    bool set = false;
    for (DatasetModel* m : models)
        set = m->setColumnTitle(field, title) || set;
    return set;
}

} // namespace

std::vector<QObject*> windowComponents(QWidget* window) {
    std::vector<QObject*> out;
    collect(window, out);
    return out;
}

QObject* findComponent(QWidget* window, const QString& name) {
    if (name.isEmpty())
        return nullptr;
    for (QObject* c : windowComponents(window))
        if (c->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

EntryResult applyLanguageEntry(QWidget* window, const QString& key, const QString& value, const QString& hint) {
    if (key == QLatin1String("Caption")) {
        window->setWindowTitle(value);
        return EntryResult::Applied;
    }
    const std::vector<QObject*> components = windowComponents(window);
    for (QObject* c : components)
        if (!key.isEmpty() && c->objectName().compare(key, Qt::CaseInsensitive) == 0)
            return applyToComponent(c, value, hint);
    return setFieldTitle(components, key, value) ? EntryResult::Applied : EntryResult::NoComponent;
}

} // namespace ui
