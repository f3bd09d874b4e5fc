/*
 * Keeps the program's user-visible texts as a table of keys and default wordings, hands them out
 * by key and lets them be replaced one at a time. The table is converted to windows-1251 when the
 * first catalogue is made, and each catalogue works on its own copy, so a replacement in one does
 * not show in another. Reading and replacing treat keys differently: text() wants the exact
 * spelling, while set() ignores letter case. Neither of them adds an entry, so a new text starts
 * with a new row in the table.
 */
#include "rules/StringCatalogue.h"

#include "text/Codepage.h"

#include <algorithm>
#include <cctype>

namespace {

// One row of the table as it is compiled in. Both members point at string literals, so a row owns
// nothing and the table can be constexpr; the converted strings are made from the rows in the
// constructor.
struct BuiltIn {
    const char* key;
    const char* text; // UTF-8 here; held as windows-1251
};

// Keys must differ by more than letter case, since set() stops at the first match and could not
// reach a second such row. Characters have to exist in windows-1251, as the dashes and « » here
// do. Marks are numbered, so their order in a text is free: JournalFailed has %2, %3 and %4 before
// %1. NotInteger, NoSuchGroup and EmptyGroup carry %s instead, and a replacement should keep the
// kind of mark its row has. Where a text is split into several literals, the space between two
// words belongs inside one of them, or the words run together.
constexpr BuiltIn kBuiltIn[] = {
    {"strnew", "Новый"},
    {"stredit", "Редактирование"},
    {"StrDelRecord", "Вы действительно хотите удалить запись?"},
    {"NewGroup", "Новая группа"},
    {"EnterGroupName", "Введите название"},
    {"GroupExists", "Данная группа уже существует"},
    {"ExistsName", "В данную группу занесены абоненты. Удалите вначале абонентов."},
    {"DelAll", "Вы действительно хотите удалить все?"},
    {"EnterName", "Введите имя"},
    {"EnterNomber", "Введите правильно номер"},
    {"EnterOperator", "Выберите оператора"},
    {"EnterDomain", "Введите правильно доменное имя"},
    {"Left", "Осталось"},
    {"symb", "симв."},
    {"message", "сообщ."},
    {"ErrorSymb", "Ошибка количества символов"},
    {"from", "От"},
    {"nomessage", "Нет сообщений"},
    {"ErrorServerAddr", "Не правильно выполнены настройки сервера - адрес"},
    {"ErrorServerPort", "Не правильно выполнены настройки сервера - порт"},
    {"notsent", "Сообщения не отправлены"},
    {"connecting", "Соединение..."},
    {"sentmessage", "Отправка сообщения"},
    {"ErrorMaxSymb", "Не правильное число максимального количества символов"},
    {"NotSentMessage", "Неотправленные сообщения"},
    {"MUnit", "шт."},
    {"puttooutbox", "Помещено в \"Исходящие\""},
    {"notsmtp", "Не удалось найти настройки SMTP сервера"},
    {"KolSymb", "Количество принимаемых символов"},
    {"NotNumber", "Вы ввели неверное число"},
    {"CountLat", "Введите количество символов латиницы"},
    {"CountCyr", "Введите количество символов кириллицы"},
    {"selectmail", "Выберите существующий e-mail"},
    {"EnterMail", "Введите e-mail"},
    {"errormail", "Не правильно введен e-mail"},
    {"StartSent", "Начало отправки"},
    {"SendMessage", "Сообщение отправлено"},
    {"strrus", "Рус"},
    {"strlat", "Англ"},

    // Our own texts, after the 39 above, one section per part of the program; a language
    // file's STRING section reaches them as it reaches the others.

    // the main window, the composer and the sender addresses
    {"RecipientGoesTo", "Уйдёт на %1."},
    {"NumberLeadingZero", "Начальный 0 не сохраняется: наберите номер без него."},
    {"NumberHasCode", "Номер начинается с кода оператора %1, а код и так добавляется: наберите номер без кода."},
    {"NumberRefused", "Номер \"%1\" не принят: номер абонента — только цифры, не больше 2147483647 (до 10 цифр)."},
    {"NumberNotStorable", "Номер абонента — только цифры, не больше 2147483647 (до 10 цифр)."},
    // the word after a count of exactly one, where a language has one of its own; empty: the usual word
    {"symb1", ""},
    {"message1", ""},
    {"MUnit1", ""},
    {"QuitWithUnsent",
     "В \"Исходящих\" неотправленных сообщений: %1. Они останутся там до следующей отправки. Выйти из "
     "программы?"},
    {"DeleteSenderQuery", "Удалить адрес отправителя \"%1\"?"},
    {"LanguageDefault", "(Default)"},
    {"TestMessageText", "Quillpost: пробное сообщение."},
    {"TestNeedsRecipient", "Для пробного сообщения наберите номер абонента и выберите оператора."},
    {"TestSent", "Пробное сообщение на %1 принято сервером."},
    {"TestNotSent", "Пробное сообщение на %1 не отправлено."},
    {"PasswordsNotStored",
     "Пароли не сохранены (сохранённые ранее пароли не изменены); остальные настройки сохранены."},

    // sending and the dispatch engine
    {"SentCount", "Отправлено сообщений: %1"},
    {"NotSentCount", "Отправлено сообщений: %1, не отправлено: %2 (см. список)"},
    {"SendStopped", "Отправка остановлена. Отправлено сообщений: %1, не отправлено: %2"},
    {"SendBusy", "Another copy of Quillpost is sending from this folder"},
    {"HeldTitle", "Не отправлено сообщений: %1. Они остались в \"Исходящих\":"},
    {"HeldLine", "%1. Номер %2, оператор \"%3\": %4"},
    {"HeldNoOperator", "оператор не найден в списке операторов"},
    {"HeldNoNumber", "не указан номер"},
    {"HeldNoSender", "не указан адрес отправителя"},
    {"MarkNames", "Отметьте получателей в окне \"Имена\""},
    {"FileMissing", "Необходимый файл \"%1\" не найден"},
    {"ServerError", "Ошибка связи с SMTP-сервером %1, порт %2."},
    {"AdviceAddress", "Проверьте адрес и порт сервера на странице «Соединение»"},
    {"AdviceSecurity", "Порт 465 — SSL/TLS; порты 25 и 587 — STARTTLS"},
    {"AdviceCertificate", "Сертификат сервера не заверен: проверьте имя сервера; сертификат своего центра "
                          "сертификации укажите в переменной QUILLPOST_CA_FILE"},
    {"AdviceLogin", "Проверьте имя пользователя и пароль SMTP на странице «Соединение»"},
    {"RefusedForNow", "Сервер пока не принимает сообщение %1 (номер %2, оператор \"%3\"). Оно осталось в "
                      "\"Исходящих\" и уйдёт при следующей отправке."},
    {"JournalUnwritable", "Ничего не отправлено: журнал отправки \"%1\" не удаётся записать, и программа не смогла бы "
                          "запомнить, что принял сервер (%2). Освободите место на диске или разрешите запись в папку."},
    {"JournalFailed",
     "Сообщение %2 (номер %3, оператор \"%4\") ушло на сервер, но журнал отправки \"%1\" не удалось записать. "
     "Сообщение убрано из \"Исходящих\", чтобы оно не ушло второй раз. Отправка остановлена."},
    {"TableMended",
     "Таблица %1 была обрезана: её заголовок считал записей: %2, а в файле их %3. Она исправлена до этих %3 записей."},
    {"MemoMended",
     "Запись %1 таблицы %2 указывала за конец %3: её текст утерян, когда файл обрезало. Запись сохранена без текста."},
    {"AdviceNoLogin", "Сервер не предлагает входа. Если ему вход не нужен, снимите флажок «Аутентификация SMTP» на "
                      "странице «Соединение», а если нужен, выберите защиту STARTTLS."},
    {"AdviceTimeout", "Сервер не ответил вовремя: проверьте подключение к сети и порт сервера"},
    {"NotSentCountNoList", "Отправлено сообщений: %1, не отправлено: %2"},
    {"AdviceNeedsLogin", "Сервер требует входа: отметьте «Аутентификация SMTP» и укажите имя пользователя и пароль на "
                         "странице «Соединение»"},
    {"AdviceNeedsEncryption", "Сервер требует шифрования: выберите защиту STARTTLS на странице «Соединение»"},
    {"AdviceSenderRefused", "Сервер не принимает почту от этого отправителя: проверьте адрес отправителя и нужен ли "
                            "серверу вход («Аутентификация SMTP» на странице «Соединение»)"},
    {"AdviceHungUp", "Сервер отказал %1 сообщениям подряд и разорвал соединение: проверьте адрес отправителя и вход на "
                     "странице «Соединение»"},
    {"RateLimited", "Сервер ограничивает скорость отправки — остальное уйдёт в следующий раз"},
    {"AdvicePace",
     "Чтобы отправка не прерывалась, укажите на странице «Соединение», сколько сообщений в минуту принимает сервер"},
    {"PartDelivered", "часть 1 из %2 уже доставлена: она у получателя"},
    {"PartsDelivered", "части 1–%1 из %2 уже доставлены: они у получателя"},

    // the SMTP client's errors and progress texts; %1 is the server as host:port
    {"SmtpConnecting", "Соединение с %1."},
    {"SmtpResolving", "Поиск адреса сервера %1."},
    {"SmtpSendingText", "Передача текста сообщения."},
    {"SmtpDisconnecting", "Отключение."},
    {"SmtpNoLibrary", "Нет соединения с %1: не запустилась сетевая библиотека."},
    {"SmtpUnknownName", "Нет соединения с %1: имя сервера неизвестно."},
    {"SmtpConnectionRefused",
     "Нет соединения с %1: соединение отвергнуто (по этому адресу и порту соединений не принимают)."},
    {"SmtpNetworkUnreachable", "Нет соединения с %1: сеть недоступна."},
    {"SmtpHostUnreachable", "Нет соединения с %1: узел недоступен."},
    {"SmtpNoAnswer", "Нет соединения с %1: нет ответа."},
    {"SmtpCannotConnect", "Нет соединения с %1: %2"},
    {"SmtpConnectTimeout", "Нет соединения с %1: нет ответа за %2 с."},
    {"SmtpGreetingTimeout", "Сервер %1 не ответил вовремя при соединении (%2 с)."},
    {"SmtpRefusedConnection", "Сервер %1 отказал в соединении: %2"},
    {"SmtpRefusedGreeting", "Сервер %1 отклонил приветствие (EHLO и HELO): %2"},
    {"SmtpStopped", "Отправка остановлена во время соединения с %1."},
    {"SmtpNoTlsPasswordKept",
     "Сервер %1 не предлагает шифрования (STARTTLS), и пароль не передан по незашифрованному соединению."},
    {"SmtpNoTls", "Сервер %1 не предлагает шифрования (STARTTLS)."},
    {"SmtpUntrusted", "Сертификат сервера %1 не заверен: %2"},
    {"SmtpCaFile", "Не удалось прочитать файл сертификатов \"%1\": %2"},
    {"SmtpTlsFailed", "Не удалось установить шифрованное соединение с %1: %2"},
    {"SmtpClosedWhy", "Сервер %1 закрыл соединение: %2"},
    {"SmtpClosed", "Сервер %1 закрыл соединение."},
    {"SmtpNoServer", "Не указан SMTP-сервер."},
    {"SmtpBadName", "Имя SMTP-сервера \"%1\" недопустимо."},
    {"SmtpBadPort", "Порт SMTP %1 недопустим."},
    {"SmtpNoLogin", "Сервер %1 не предлагает входа на этом соединении."},
    {"SmtpNoLoginMethod", "Сервер %1 не предлагает известного программе способа входа (%2)."},
    {"SmtpLoginRefused", "Сервер %1 отклонил вход: %2"},
    {"SmtpNotConnected", "Нет соединения с SMTP-сервером."},
    {"SmtpDataTimeout", "Сервер %1 не принял данные за %2 с."},
    {"SmtpReplyTimeout", "Сервер %1 не ответил за %2 с."},
    {"SmtpLost", "Соединение с %1 потеряно: %2."},
    {"SmtpUnexpectedReply", "Сервер %1 дал неожиданный ответ: %2"},

    // sending through the user's phone, and the delivery states
    {"PhoneNotSet", "Не указан адрес телефона: сообщения для него остались в \"Исходящих\"."},
    {"PhoneAway",
     "Телефон %1, порт %2, недоступен: сообщения для него остались в \"Исходящих\" и уйдут при следующей отправке."},
    {"PhoneLogin", "Телефон %1, порт %2, не принял имя пользователя или пароль: сообщения остались в \"Исходящих\"."},
    {"PhoneCertificate", "Сертификат телефона %1, порт %2, не заверен: укажите его в переменной QUILLPOST_CA_FILE. "
                         "Сообщения остались в \"Исходящих\"."},
    {"PhoneFailed", "Телефон %1, порт %2, не смог принять сообщение: сообщения остались в \"Исходящих\"."},
    {"DeliveryLine", "%1. %2: %3 %4"},
    {"StateInFlight", "передаётся телефону"},
    {"StatePending", "ожидает отправки"},
    {"StateProcessed", "обрабатывается телефоном"},
    {"StateSent", "отправлено"},
    {"StateDelivered", "доставлено"},
    {"StateFailed", "не доставлено"},
    {"ModemServiceAway", "ModemManager не запущен: сообщения для модема остались в \"Исходящих\"."},
    {"ModemNone", "Не подключён модем, который может отправлять SMS: сообщения для модема остались в \"Исходящих\"."},
    {"ModemNotFound", "Модем %1 не подключён: сообщения для него остались в \"Исходящих\"."},
    {"ModemNoMessaging", "Модем %1 не умеет отправлять SMS: сообщения для него остались в \"Исходящих\"."},
    {"ModemLocked", "SIM-карта модема %1 заблокирована и ждёт PIN-код: сообщения для него остались в \"Исходящих\"."},
    {"ModemDisabled", "Модем %1 выключен (включите его: mmcli -m %2 -e): сообщения для него остались в \"Исходящих\"."},
    {"ModemNoNetwork",
     "Модем %1 не зарегистрирован в сети: сообщения для него остались в \"Исходящих\" и уйдут при следующей отправке."},
    {"ModemNotReady", "Модем %1 не готов (состояние %2): сообщения для него остались в \"Исходящих\"."},
    {"ModemNoAnswer", "Модем %1 не ответил вовремя: сообщения для него остались в \"Исходящих\", а ушло ли последнее, "
                      "выяснится при следующей отправке."},
    {"ModemFailed", "Модем %1 не смог отправить сообщение: сообщения для него остались в \"Исходящих\"."},
    {"ModemLostTrack", "модем больше не знает это сообщение (ModemManager перезапущен или модем подключён заново): "
                       "возможно, оно уже ушло. Удалите его из \"Исходящих\" или поставьте в очередь заново"},
    {"NoDeliveries", "Нет сообщений, отправленных через телефон или модем"},
    {"StateInFlightModem", "передаётся модему"},
    {"StateProcessedModem", "отправляется модемом"},

    // dial-up
    {"NoDialUpService", "NetworkManager не запущен: подключение недоступно"},
    {"NoDialUpEntries", "В NetworkManager нет подключений для дозвона (мобильная связь, PPPoE, VPN)"},
    {"DialUpUnavailable", "Подключение недоступно: NetworkManager не запущен. Сообщения не отправлены и остались в "
                          "\"Исходящих\"."},
    {"NoDialUpEntry", "Не выбрано подключение. Сообщения не отправлены и остались в \"Исходящих\"."},
    {"DialUpLoginNotSet", "Имя пользователя и пароль не установлены: %1"},
    // why a dialled connection went down, by NetworkManager's reason number (1: no reason known)
    {"DialUpReason1", "Подключение не удалось по неизвестной причине"},
    {"DialUpReason2", "Подключение разорвано пользователем"},
    {"DialUpReason3", "Устройство отключено"},
    {"DialUpReason4", "Служба VPN остановлена"},
    {"DialUpReason5", "Недопустимая настройка IP"},
    {"DialUpReason6", "Время ожидания подключения истекло"},
    {"DialUpReason7", "Служба VPN не запустилась вовремя"},
    {"DialUpReason8", "Служба VPN не запустилась"},
    {"DialUpReason9", "Для подключения не указан пароль или другой секрет"},
    {"DialUpReason10", "Вход не выполнен: имя пользователя или пароль не приняты"},
    {"DialUpReason11", "Профиль подключения удалён"},
    {"DialUpReason12", "Не удалось подключение, от которого зависит это"},
    {"DialUpReason13", "Не удалось настроить устройство"},
    {"DialUpReason14", "Устройство удалено"},

    // the phone book, the names window and group exchange
    {"DeleteRecordQuery", "Delete record?"},
    {"NotInteger", "'%s' is not a valid integer value for field '%s'"},
    {"NoSuchGroup", "Группа \"%s\" не найдена"},
    {"EmptyGroup", "В группе \"%s\" нет абонентов"},
    {"ImportedCount", "Импортировано контактов: %1, группа \"%2\"."},
    {"ImportUnknownOperators",
     "Этих операторов нет в списке операторов, и сообщения им не уйдут, пока их не добавят: %1"},
    {"NamesNotFound", "Не поставлены в очередь: в группе больше нет абонентов с именами"},

    // the message archive
    {"DeliveryColumn", "Доставка"},
    {"DeliveryAt", "%1, %2"},
    {"DeliveryAll", "все сообщения"},
    {"DeliveryAccepted", "принято телефоном"},

    // the operators
    {"TransportEmail", "почтовый шлюз оператора"},
    {"TransportPhone", "телефон Android"},
    {"TransportModem", "модем"},
    {"ModemAbsent", "ModemManager не запущен: отправка через модем недоступна"},

    // the Android phone's settings window
    {"PhoneSetCaption", "Телефон Android"},
    {"PhoneSetAddress", "Адрес"},
    {"PhoneSetPort", "Порт"},
    {"PhoneSetUser", "Пользователь"},
    {"PhoneSetPassword", "Пароль"},
    {"PhoneSetHttps", "HTTPS (сертификат проверяется)"},
    {"PhoneSetCountry", "Код страны"},
    {"PhoneSetHint", "Телефон с приложением SMS Gateway for Android и включённым в нём локальным сервером, в одной "
                     "сети с компьютером. Через него уходят сообщения операторов, для которых он выбран в окне "
                     "\"Операторы\", на номер +, код страны, код оператора и номер абонента."},

    // counting for a phone or modem, which cut the text into SMS parts themselves
    {"SmsLeftGsm", "GSM: осталось %1, SMS: %2"},
    {"SmsLeftUcs", "UCS-2: осталось %1, SMS: %2"},

    // settings, languages and help; the help window keeps its own Russian texts while these are
    // empty, and a language file gives them with "\n" for each line break
    {"SmtpPickerCaption", ""}, // the SMTP picker keeps its own title and headers while these are empty
    {"SmtpPickerServer", ""},
    {"SmtpPickerPort", ""},
    {"SmtpPickerMail", ""},
    {"SmtpPickerSecurity", "Защита"},
    {"SmtpPickerUser", "Пользователь"},
    {"HelpCaption", ""},
    {"HelpText", ""},
    {"HelpGenerate", ""},
    {"SecurityNone", "Нет"},
    {"SecurityStartTlsIfOffered", "STARTTLS, если доступен"},
    {"SecurityHint", "Защита соединения"},

    // start-up, table checks and hardening
    {"SettingsDamaged", "Файл настроек \"%1\" повреждён. Он сохранён как \"%2\"; используются настройки по умолчанию."},
    {"SettingsDamagedNotKept",
     "Файл настроек \"%1\" повреждён, и его не удалось отложить; используются настройки по умолчанию."},
    {"SettingsValuesKept", "В файле настроек \"%1\" есть значения, которые не удалось прочитать: %2. Они оставлены в "
                           "файле как были. Вместо них используются значения по умолчанию."},
    {"IndexTagsKept", "Тег %2 индексного файла \"%1\" нельзя использовать, а новый файл не сохранил бы тег %3 "
                      "другой программы. Файл оставлен как был."},
    {"TableFieldWrong", "Таблица %1 повреждена: её поле %2 не то, которое нужно программе."},
    {"SortJournalBad",
     "Журнал прерванной сортировки \"%1\" повреждён: записи по нему не возвращались, он сохранён как \"%2\"."},
    {"SortCutShort", "Сортировка таблицы \"%1\" была прервана, записи вернутся на место при следующем запуске "
                     "программы или импорте группы."},

    // shared use of the tables, and the error nobody expected
    {"RecordLocked", "Запись %1 таблицы %2 занята другим пользователем. Повторите попытку позже."},
    {"TableLocked", "Таблица %1 занята другим пользователем. Повторите попытку позже."},
    {"RecordDeleted", "Запись %1 таблицы %2 удалена другим пользователем."},
    {"UnknownError", "Неизвестная ошибка"},
};

// Compares two keys byte by byte without regard to letter case, on behalf of set(). STRNEW and
// strnew match, while symb and symb1 differ in length and are told apart before a byte is looked
// at. The table's keys are written in Latin letters; for bytes above 127 the result of tolower
// depends on the C locale in force.
bool sameKeyIgnoringCase(std::string_view a, std::string_view b) {
    // The length test has to stay in front: std::equal with three iterators reads as many bytes of
    // b as a has, and would run past the end of a shorter b. It also keeps a prefix from passing
    // as a match. The casts to unsigned char are needed because tolower takes only EOF and the
    // values of an unsigned char, and a plain char may be negative.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// Makes a catalogue that holds the built-in texts and no replacements. A new catalogue is also the
// way back to those texts, because set() overwrites an entry and keeps no copy of what was there.
// Texts of a second language set over a first one in the same catalogue would leave the first
// one's wording under each key the second does not set.
StringCatalogue::StringCatalogue() {
    // The built-in texts are converted once; each catalogue starts from a copy.
    static const std::vector<Entry> builtIn = [] {
        // This body runs at the first construction only. Other threads that construct a catalogue
        // at the same moment wait until the list is complete, as the language requires for a local
        // static. Should an exception leave the conversion, the static counts as not yet made and
        // the next construction starts it again.
        std::vector<Entry> entries;
        // The count comes from the array itself, so a new row needs no number changed here;
        // reserving it up front spares moving the entries while the list grows.
        entries.reserve(std::size(kBuiltIn));
        // The conversion reads the literals as UTF-8, so this file has to be saved and compiled as
        // UTF-8, or the wrong bytes would go in. Cyrillic texts come out at one byte a letter:
        // Новый takes 10 bytes in the table and 5 in the entry. The order of the rows is kept, and
        // no hint comes with a built-in text; set() can supply one.
        for (const BuiltIn& b : kBuiltIn)
            entries.push_back({b.key, codepage::utf8ToCp1251(b.text), {}});
        return entries;
    }();
    // It has to be a copy: set() writes into entries_, and the shared list must stay as it was
    // built for the catalogues made later.
    entries_ = builtIn;
}

// Walks the entries from the front and returns the text of the first one whose key is identical,
// letter case included: strnew finds its text, StrNew finds nothing. The reference points into
// this catalogue, so it must not be used after the catalogue is gone, and a later set() on the
// same key changes what it shows. Take a copy where the earlier wording has to be kept.
const std::string& StringCatalogue::text(std::string_view key) const {
    // A reference is returned, so an unknown key needs a string that outlives the call; this one
    // constant serves them all.
    static const std::string empty;
    // Whole keys are compared, so symb and symb1 are never taken for each other. The cost grows
    // with the entry's place in the list, and a key that is not there reads the list to its end.
    for (const Entry& e : entries_)
        if (e.key == key)
            return e.text;
    // The caller cannot tell an unknown key from an entry that is empty on purpose, such as symb1
    // or HelpText. A mistyped key therefore shows up as a blank text and not as an error.
    return empty;
}

// Replaces the text and the hint of a known entry and reports whether there was one. An unknown
// key changes nothing and gives false. The text is stored as it arrives: it has to be in
// windows-1251 already, like the converted built-in ones, and its marks such as %1 are not
// compared with those of the text it replaces. An empty text is accepted as well, and text() then
// returns it in place of the earlier wording.
bool StringCatalogue::set(std::string_view key, std::string text, std::string hint) {
    for (Entry& e : entries_) {
        // Only the search ignores case; the entry's key is not written. After a set() for STRNEW
        // the entry is still called strnew, so text() goes on finding it under the spelling of the
        // table.
        if (sameKeyIgnoringCase(e.key, key)) {
            // Both strings came in by value and are not needed again, so their contents are moved
            // into the entry; a caller that passes temporaries pays for no extra copy.
            e.text = std::move(text);
            // The hint goes with its text: it is replaced even by an empty one, so that no hint
            // stays behind from an earlier wording.
            e.hint = std::move(hint);
            return true;
        }
    }
    // No entry has been touched when the loop ends without a match, so a caller may pass over the
    // false and go on with the next key.
    return false;
}
