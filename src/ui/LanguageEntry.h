#pragma once

#include <QString>
#include <vector>

class QObject;
class QWidget;

// How one entry of an interface language file reaches a window: the key "Caption" titles the
// window, any other key names one of its components without regard to letter case, and what
// the entry does depends on the kind of that component, matched exactly (a label bound to a
// table field is not a label):
//   label, button, tool-bar or small button, radio button, check box: caption, and the hint
//     when one is given;
//   group box, tab page, menu item: caption;
//   drop-down list: the value is appended as an item;
//   table field, named by its field name in any grid of the window: column title;
//   any other control: its hint when one is given, nothing else.
namespace ui {

enum class EntryResult { Applied, UnsupportedKind, NoComponent };

EntryResult applyLanguageEntry(QWidget* window, const QString& key, const QString& value, const QString& hint);

// The window's own objects: its widgets, actions and models, not those of another window
// parented to it.
std::vector<QObject*> windowComponents(QWidget* window);

// The window's component of that name, without regard to letter case; null when none.
QObject* findComponent(QWidget* window, const QString& name);

} // namespace ui
