// The catalogue's built-in texts and how a language file sets them by key.
#include "rules/StringCatalogue.h"
#include "text/Codepage.h"

#include <gtest/gtest.h>

namespace {

TEST(StringCatalogueTest, HoldsTheBuiltInTextsInWindows1251) {
    StringCatalogue catalogue;
    // The 39 built-in texts come first; the program's own added texts follow them.
    ASSERT_GE(catalogue.entries().size(), 39u);
    EXPECT_EQ(catalogue.entries().front().key, "strnew");
    EXPECT_EQ(catalogue.entries()[38].key, "strlat");
    EXPECT_EQ(catalogue.text("strnew"), "\xCD\xEE\xE2\xFB\xE9"); // Новый
    EXPECT_EQ(catalogue.text("puttooutbox"), codepage::utf8ToCp1251("Помещено в \"Исходящие\""));
    EXPECT_EQ(catalogue.text("ErrorServerPort"),
              codepage::utf8ToCp1251("Не правильно выполнены настройки сервера - порт"));
    EXPECT_EQ(catalogue.text("connecting"), codepage::utf8ToCp1251("Соединение..."));

    // Keys are set without regard to letter case; code reads them by their exact names.
    EXPECT_TRUE(catalogue.set("ERRORMAIL", "Invalid e-mail", "hint"));
    EXPECT_EQ(catalogue.text("errormail"), "Invalid e-mail");
    EXPECT_FALSE(catalogue.set("nosuchkey", "x"));
    EXPECT_EQ(catalogue.text("ErrorMail"), "");

    EXPECT_TRUE(catalogue.isAddingCaption(codepage::utf8ToCp1251("Новый")));
    EXPECT_FALSE(catalogue.isAddingCaption(codepage::utf8ToCp1251("Редактирование")));
    catalogue.set("strnew", "New");
    EXPECT_TRUE(catalogue.isAddingCaption("New"));
}

} // namespace
