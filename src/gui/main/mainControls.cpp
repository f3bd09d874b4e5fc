// The main window's controls, in the order and with the names, captions and hints the
// language files address them by.
#include "gui/main/main.h"

#include "ui/PageControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The name goes into a resource path, so "tab-exit" becomes ":/icons/tab-exit.svg". A name with no
// such resource raises no error: the control simply shows no picture.
QIcon icon(const char* name) {
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
}

// Gives back the same pointer with its own type, so a control can be created, named and stored in
// its member in one expression. The name is taken as Latin-1, so it should stay plain ASCII.
template <typename W> W* named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The parent owns the label and deletes it, but the caller still has to place it in a layout.
QLabel* label(QWidget* parent, const char* name, const QString& caption) {
    return named(new QLabel(caption, parent), name);
}

// The button shows an icon alone, so the hint is the one place that says in words what it does.
// Auto-raise keeps it flat until the mouse is over it. Placing it in a layout is left to the
// caller.
QToolButton* smallButton(QWidget* parent, const char* name, const char* iconName, const QString& hint) {
    auto* b = named(new QToolButton(parent), name);
    b->setIcon(icon(iconName));
    b->setIconSize(QSize(16, 16));
    b->setToolTip(hint);
    b->setAutoRaise(true);
    return b;
}

// Builds on smallButton and then replaces its 16-pixel icon size with 20. The button goes to the
// end of the bar, so the order of the calls is the order on screen.
QToolButton* toolButton(QToolBar* bar, const char* name, const char* iconName, const QString& hint) {
    auto* b = smallButton(bar, name, iconName, hint);
    b->setIconSize(QSize(20, 20));
    bar->addWidget(b);
    return b;
}

// A separator is a gap; a divider is a visible line.
void addSeparator(QToolBar* bar) {
    // QToolBar has an addSeparator of its own, which draws the visible line. The composer page
    // calls both: the free function for a gap, the bar's method for a divider.
    auto* gap = new QWidget(bar);
    gap->setFixedWidth(6);
    bar->addWidget(gap);
}

} // namespace

// Builds the window from the outside in. The pages have to exist before the page builders run,
// because each builder hangs its layout on its TabSheet. Pages are added in the order 1, 2, 5, 3,
// 4, so the number in a name does not tell the position. TabSheet4 gets no contents here.
void TForm1::buildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    pageControl_ = named(new ui::PageControl(this), "PageControl1");
    // The stretch of 1 gives the pages all the spare height; the status bar below them keeps its
    // fixed one.
    layout->addWidget(pageControl_, 1);
    TabSheet1 =
        pageControl_->addPage(QStringLiteral("TabSheet1"), QStringLiteral("SMS сообщение"), icon("tab-message"));
    TabSheet2 = pageControl_->addPage(QStringLiteral("TabSheet2"), QStringLiteral("Параметры"), icon("tab-parameters"));
    TabSheet5 =
        pageControl_->addPage(QStringLiteral("TabSheet5"), QStringLiteral("Соединение"), icon("tab-connection"));
    TabSheet3 = pageControl_->addPage(QStringLiteral("TabSheet3"), QStringLiteral("О программе"), icon("tab-about"));
    TabSheet4 = pageControl_->addPage(QStringLiteral("TabSheet4"), QStringLiteral("Выход"), icon("tab-exit"));
    buildComposerPage();
    buildParametersPage();
    buildConnectionPage();
    buildAboutPage();
    // Has to come before the line that adds Stat to the layout, since Stat is created in this
    // call.
    buildStatusBar();
    layout->addWidget(Stat);
}

// Stacks four rows from top to bottom: the toolbar, the recipient grid, the message field and the
// bottom row. Only the message field has a stretch, so it alone grows with the window.
void TForm1::buildComposerPage() {
    auto* page = new QVBoxLayout(TabSheet1);
    page->setContentsMargins(2, 2, 2, 2);
    page->setSpacing(2);

    ToolBar1 = named(new QToolBar(TabSheet1), "ToolBar1");
    ToolBar1->setIconSize(QSize(20, 20));
    addSeparator(ToolBar1);
    BtnOut = toolButton(ToolBar1, "BtnOut", "outbox-put", QStringLiteral("Положить в \"Исходящие\""));
    BtnSent =
        toolButton(ToolBar1, "BtnSent", "send-this", QStringLiteral("Отправить данное сообщение и \"Исходящие\""));
    addSeparator(ToolBar1);
    BtnSentAll = toolButton(ToolBar1, "BtnSentAll", "send-all", QStringLiteral("Отправить все сообщения"));
    ToolBar1->addSeparator();
    Btnoper = toolButton(ToolBar1, "Btnoper", "operators", QStringLiteral("Операторы"));
    Btnoper->setText(QStringLiteral("Операторы"));
    addSeparator(ToolBar1);
    BtnPhone = toolButton(ToolBar1, "BtnPhone", "phonebook", QStringLiteral("Телефонная книга"));
    ToolBar1->addSeparator();
    btnmulti = toolButton(ToolBar1, "btnmulti", "send-many", QStringLiteral("Рассылка многим"));
    // The checked state is what the composer reads as sending to many: BodyMessageChange then asks
    // for neither an operator nor a number. TakeRecipient clicks the button to release it, so it
    // has to stay checkable.
    btnmulti->setCheckable(true);
    btnaddr = toolButton(ToolBar1, "btnaddr", "names", QStringLiteral("Имена"));
    btnaddr->setCheckable(true);
    ToolBar1->addSeparator();
    btnmessage = toolButton(ToolBar1, "btnmessage", "archive", QStringLiteral("Архив сообщений"));
    // The body starts empty, and BodyMessageChange turns sending off for an empty body, so this is
    // the state its rules would give. BtnSent also gates the keyboard: while it is disabled, F2,
    // Shift+F2 and Ctrl+Enter in the message field queue nothing.
    BtnOut->setEnabled(false);
    BtnSent->setEnabled(false);
    page->addWidget(ToolBar1);

    auto* grid = new QGridLayout;
    grid->setSpacing(2);
    LabelPhone = label(TabSheet1, "LabelPhone", QStringLiteral("Номер телефона"));
    LabelPhone->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Nomber = named(new QLineEdit(TabSheet1), "Nomber");
    // The limit holds for text set by code as well as for typing: a number of 11 characters passed
    // to setText keeps its first 10.
    Nomber->setMaxLength(10);
    AddToPhone = smallButton(TabSheet1, "AddToPhone", "contact-add", QStringLiteral("Добавить в телефонную книгу"));
    btnphone1 = smallButton(TabSheet1, "btnphone1", "phonebook", QStringLiteral("Телефонная книга"));
    grid->addWidget(LabelPhone, 0, 0);
    grid->addWidget(Nomber, 0, 1);
    grid->addWidget(AddToPhone, 0, 2);
    grid->addWidget(btnphone1, 0, 3);
    LabelOperator = label(TabSheet1, "LabelOperator", QStringLiteral("Оператор"));
    LabelOperator->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Operator = named(new QComboBox(TabSheet1), "Operator");
    // Without free typing, the current text is one of the listed operators, or empty when none is
    // selected. BodyMessageChange relies on the empty case to keep the send buttons off.
    Operator->setEditable(false);
    grid->addWidget(LabelOperator, 1, 0);
    // Spans columns 1 to 3, so the box ends level with the two small buttons of the row above.
    grid->addWidget(Operator, 1, 1, 1, 3);
    LabelName = label(TabSheet1, "LabelName", QStringLiteral("Имя"));
    LabelName->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    HelpName = named(new QLineEdit(TabSheet1), "HelpName");
    grid->addWidget(LabelName, 2, 0);
    grid->addWidget(HelpName, 2, 1, 1, 3);
    grid->setColumnStretch(1, 1);
    page->addLayout(grid);

    BodyMessage = named(new QPlainTextEdit(TabSheet1), "BodyMessage");
    // With the bar always there, the width left for the text does not change, so lines are not
    // wrapped anew when the message outgrows the field.
    BodyMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    BodyMessage->setMinimumHeight(60);
    page->addWidget(BodyMessage, 1);

    // Texts of the start-up errors; they stay hidden behind the message field.
    nfile = label(TabSheet1, "nfile", QStringLiteral("Необходимый файл"));
    notfound = label(TabSheet1, "notfound", QStringLiteral("не найден"));
    ErrorWrite = label(TabSheet1, "ErrorWrite", QStringLiteral("Нет возможности записи на диск"));
    ErrorBase = label(TabSheet1, "ErrorBase", QStringLiteral("Ошибка открытия базы данных"));
    // These labels are in no layout. Without the explicit hide they would appear together with the
    // page, at its top left corner over the toolbar.
    for (QLabel* l : {nfile, notfound, ErrorWrite, ErrorBase})
        l->hide();

    auto* bottom = new QHBoxLayout;
    CaptMes = label(TabSheet1, "CaptMes", QStringLiteral("Неотправленные сообщения"));
    CaptMes->setToolTip(QStringLiteral("Перейти"));
    // Colour and cursor give the label the look of a link and nothing more: a QLabel has no
    // clicked signal.
    CaptMes->setStyleSheet(QStringLiteral("color: blue;"));
    CaptMes->setCursor(Qt::PointingHandCursor);
    CaptMes->hide();
    BtnSentDbl = named(new QPushButton(icon("send-this"), QStringLiteral("Отправить"), TabSheet1), "BtnSentDbl");
    BtnSentDbl->setToolTip(QStringLiteral("Отправить данное сообщение и \"Исходящие\""));
    BtnSentDbl->setEnabled(false);
    bottom->addWidget(CaptMes);
    // Keeps the send button at the right edge whether or not CaptMes is visible, as a hidden
    // widget takes no room in the layout.
    bottom->addStretch(1);
    bottom->addWidget(BtnSentDbl);
    page->addLayout(bottom);
}

void TForm1::buildParametersPage() {
    auto* page = new QVBoxLayout(TabSheet2);
    page->setContentsMargins(4, 4, 4, 4);
    page->setSpacing(3);

    GroupBox1 = named(new QGroupBox(QStringLiteral("При достижении конца сообщения"), TabSheet2), "GroupBox1");
    auto* box = new QGridLayout(GroupBox1);
    box->setContentsMargins(6, 4, 6, 4);
    // Radio buttons with the same parent exclude each other, so both must stay children of
    // GroupBox1. TakeMessageText counts on this: checking razb there also releases block, and the
    // text is then split instead of cut.
    block = named(new QRadioButton(QStringLiteral("Блокировать набор"), GroupBox1), "block");
    razb = named(new QRadioButton(QStringLiteral("Разбить сообщение"), GroupBox1), "razb");
    block->setChecked(true);
    ColSymb = smallButton(GroupBox1, "ColSymb", "limits", QStringLiteral("Максимальное количество символов"));
    box->addWidget(block, 0, 0);
    box->addWidget(razb, 1, 0);
    // Spans both rows, which centres the button beside the pair of radio buttons.
    box->addWidget(ColSymb, 0, 1, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    page->addWidget(GroupBox1);

    auto* rus = new QHBoxLayout;
    // Starts unchecked, that is, with Latin letters. cbrusClick takes the symbol limit from this
    // box, and the composer counts the text in Cyrillic or transliterated according to it.
    cbrus = named(new QCheckBox(QStringLiteral("Отправлять в кириллице"), TabSheet2), "cbrus");
    cbrus->setToolTip(QStringLiteral("Перед использованием прочитайте помощь!"));
    BtnHelp = smallButton(TabSheet2, "BtnHelp", "help", QStringLiteral("Помощь"));
    // Hidden but still placed in the row, so showing it later needs no change to the layout.
    BtnHelp->hide();
    rus->addWidget(cbrus);
    rus->addWidget(BtnHelp);
    rus->addStretch(1);
    page->addLayout(rus);
    help = named(new QCheckBox(QStringLiteral("Подсказки при вводе телефона"), TabSheet2), "help");
    help->setChecked(true);
    page->addWidget(help);
    SaveSent = named(new QCheckBox(QStringLiteral("Сохранять отправленные сообщения"), TabSheet2), "SaveSent");
    SaveSent->setChecked(true);
    page->addWidget(SaveSent);

    auto* lang = new QHBoxLayout;
    LabelLanguage = label(TabSheet2, "LabelLanguage", QStringLiteral("Язык интерфейса"));
    language = named(new QComboBox(TabSheet2), "language");
    lang->addWidget(LabelLanguage);
    lang->addWidget(language, 1);
    page->addLayout(lang);

    Bevel6 = named(new QFrame(TabSheet2), "Bevel6");
    Bevel6->setFrameShape(QFrame::StyledPanel);
    auto* copies = new QHBoxLayout(Bevel6);
    copies->setContentsMargins(4, 2, 4, 2);
    Label13 = label(Bevel6, "Label13", QStringLiteral("Count of copy:"));
    // A child of Bevel6, like the two labels, so the whole group is hidden and shown through the
    // frame. While hidden, the box still returns its value, which starts at 1.
    num_cop = named(new QSpinBox(Bevel6), "num_cop");
    num_cop->setRange(1, 10000);
    num_cop->setValue(1);
    num_cop->setToolTip(QStringLiteral("При разбивке сообщения игнорируется"));
    Label14 = label(Bevel6, "Label14", QStringLiteral("SPAM"));
    // Works on a copy of the label's own font, so the size follows the user's setting: 10 points
    // become 16. The copy has no effect until setFont puts it back.
    QFont spam = Label14->font();
    spam.setPointSizeF(spam.pointSizeF() * 1.6);
    spam.setBold(true);
    spam.setItalic(true);
    Label14->setFont(spam);
    Label14->setStyleSheet(QStringLiteral("color: blue;"));
    copies->addWidget(Label13);
    copies->addWidget(num_cop);
    copies->addStretch(1);
    copies->addWidget(Label14);
    page->addWidget(Bevel6);
    Bevel6->hide();
    // Takes the spare height at the bottom, so the controls stay together at the top.
    page->addStretch(1);
}

// Lays the page out in five columns: a label, a field, a second label, a second field and the
// small buttons. The row counter moves on after each line, so a line can be put in between without
// renumbering those below.
void TForm1::buildConnectionPage() {
    auto* page = new QGridLayout(TabSheet5);
    page->setContentsMargins(4, 4, 4, 4);
    page->setHorizontalSpacing(3);
    page->setVerticalSpacing(2);
    int row = 0;

    LabelSMTP = label(TabSheet5, "LabelSMTP", QStringLiteral("SMTP"));
    EHost = named(new QLineEdit(TabSheet5), "EHost");
    findsmtp = smallButton(TabSheet5, "findsmtp", "find-server", QStringLiteral("Поиск SMTP"));
    page->addWidget(LabelSMTP, row, 0);
    page->addWidget(EHost, row, 1, 1, 3);
    page->addWidget(findsmtp, row, 4);
    ++row;

    LabelPort = label(TabSheet5, "LabelPort", QStringLiteral("Порт"));
    EPort = named(new QSpinBox(TabSheet5), "EPort");
    EPort->setRange(0, 32765);
    // 25 is the standard SMTP port.
    EPort->setValue(25);
    security = named(new QComboBox(TabSheet5), "security");
    security->addItems({QStringLiteral("Нет"), QStringLiteral("STARTTLS, если доступен"), QStringLiteral("STARTTLS"),
                        QStringLiteral("SSL/TLS")});
    // Counts from zero, so this selects STARTTLS if available. The number is a position in the
    // list above: an item put in front would silently change the default.
    security->setCurrentIndex(1);
    security->setToolTip(QStringLiteral("Защита соединения"));
    LabelSecurity = label(TabSheet5, "LabelSecurity", QStringLiteral("Защита"));
    page->addWidget(LabelPort, row, 0);
    page->addWidget(EPort, row, 1);
    page->addWidget(LabelSecurity, row, 2);
    page->addWidget(security, row, 3, 1, 2);
    ++row;

    Label2 = label(TabSheet5, "Label2", QStringLiteral("E-mail"));
    // The address chosen here takes room from the message. TakeMessageText subtracts its length
    // from maxSymbols_: with a limit of 160 and an address of 20 characters, a text longer than
    // 140 switches splitting on.
    email = named(new QComboBox(TabSheet5), "email");
    auto* mailButtons = new QHBoxLayout;
    mailButtons->setSpacing(0);
    addmail = smallButton(TabSheet5, "addmail", "mail-add", QStringLiteral("Добавить e-mail"));
    editmail = smallButton(TabSheet5, "editmail", "mail-edit", QStringLiteral("Редактировать e-mail"));
    delmail = smallButton(TabSheet5, "delmail", "mail-delete", QStringLiteral("Удалить e-mail"));
    mailButtons->addWidget(addmail);
    mailButtons->addWidget(editmail);
    mailButtons->addWidget(delmail);
    page->addWidget(Label2, row, 0);
    page->addWidget(email, row, 1, 1, 3);
    // The three buttons share one cell through their own layout, so column 4 holds them just as it
    // holds the single button of the SMTP row.
    page->addLayout(mailButtons, row, 4);
    ++row;

    auth = named(new QCheckBox(QStringLiteral("Аутентификация SMTP"), TabSheet5), "auth");
    page->addWidget(auth, row, 0, 1, 5);
    ++row;
    Label4 = label(TabSheet5, "Label4", QStringLiteral("Login"));
    ALogin = named(new QLineEdit(TabSheet5), "ALogin");
    Label17 = label(TabSheet5, "Label17", QStringLiteral("Password"));
    APassword = named(new QLineEdit(TabSheet5), "APassword");
    // Affects only what is shown on screen; text() still returns the characters as typed.
    APassword->setEchoMode(QLineEdit::Password);
    page->addWidget(Label4, row, 0);
    page->addWidget(ALogin, row, 1);
    page->addWidget(Label17, row, 2);
    page->addWidget(APassword, row, 3, 1, 2);
    ++row;

    // The frame is the parent of the two radio buttons below, which makes them an exclusive pair
    // of their own.
    Bevel7 = named(new QFrame(TabSheet5), "Bevel7");
    Bevel7->setFrameShape(QFrame::StyledPanel);
    auto* dial = new QGridLayout(Bevel7);
    dial->setContentsMargins(4, 2, 4, 2);
    dial->setVerticalSpacing(1);
    no_connect = named(new QRadioButton(QStringLiteral("Не выполнять подключение"), Bevel7), "no_connect");
    // This member hides QObject::connect inside the class. A method of TForm1 that wires up
    // signals has to write the qualified name, or the compiler finds the radio button.
    connect = named(new QRadioButton(QStringLiteral("Подключаться"), Bevel7), "connect");
    no_connect->setChecked(true);
    entries = named(new QComboBox(Bevel7), "entries");
    hangup = named(new QCheckBox(QStringLiteral("Разорвать соединение после окончания передачи"), Bevel7), "hangup");
    hangup->setChecked(true);
    enterlogin = named(new QCheckBox(QStringLiteral("Ввести имя пользователя и пароль"), Bevel7), "enterlogin");
    Label15 = label(Bevel7, "Label15", QStringLiteral("Login"));
    login = named(new QLineEdit(Bevel7), "login");
    Label16 = label(Bevel7, "Label16", QStringLiteral("Password"));
    password = named(new QLineEdit(Bevel7), "password");
    password->setEchoMode(QLineEdit::Password);
    dial->addWidget(no_connect, 0, 0, 1, 4);
    dial->addWidget(connect, 1, 0, 1, 2);
    dial->addWidget(entries, 1, 2, 1, 2);
    dial->addWidget(hangup, 2, 0, 1, 4);
    dial->addWidget(enterlogin, 3, 0, 1, 4);
    dial->addWidget(Label15, 4, 0);
    dial->addWidget(login, 4, 1);
    dial->addWidget(Label16, 4, 2);
    dial->addWidget(password, 4, 3);
    page->addWidget(Bevel7, row, 0, 1, 5);
    ++row;
    // By now row is 6, one past the frame in row 5. Stretching this empty row pushes the lines
    // above it to the top of the page.
    page->setRowStretch(row, 1);
    // Columns 1 and 3 hold the fields and share the spare width equally; labels and buttons keep
    // their natural size.
    page->setColumnStretch(1, 1);
    page->setColumnStretch(3, 1);
}

// Most labels here have no member: the page owns them, and they can be reached by object name.
// Label7 is the one kept in a member.
void TForm1::buildAboutPage() {
    auto* page = new QVBoxLayout(TabSheet3);
    page->setContentsMargins(8, 8, 8, 8);
    auto* top = new QHBoxLayout;
    auto* picture = label(TabSheet3, "Image1", QString());
    picture->setPixmap(QIcon(QStringLiteral(":/icons/quillpost.svg")).pixmap(64, 64));
    auto* name = label(TabSheet3, "Label5", QStringLiteral("Quillpost"));
    QFont big = name->font();
    // Relative to the default font, so a 9-point setting gives an 18-point title.
    big.setPointSizeF(big.pointSizeF() * 2.0);
    big.setBold(true);
    big.setItalic(true);
    name->setFont(big);
    name->setStyleSheet(QStringLiteral("color: navy;"));
    top->addWidget(picture);
    top->addWidget(name, 1);
    page->addLayout(top);
    page->addWidget(label(TabSheet3, "Label6", QStringLiteral("Version 2.2")));
    auto* licence =
        label(TabSheet3, "Label8",
              QStringLiteral("Свободная программа: её можно распространять и изменять на условиях лицензии MIT."));
    // Without wrapping, this long sentence would stand on one line and force the page to be at
    // least that wide.
    licence->setWordWrap(true);
    page->addWidget(licence);
    page->addWidget(label(TabSheet3, "Label9", QStringLiteral("© 2026 Разработчики Quillpost")));
    Label7 = label(TabSheet3, "Label7", QStringLiteral("quillpost@example.org"));
    Label7->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline;"));
    Label7->setCursor(Qt::PointingHandCursor);
    page->addWidget(Label7);
    page->addStretch(1);
}

// Makes the three panels that the composer fills by index: 0 for the sender, 1 for the alphabet
// and 2 for the symbol counter or its error text. Their order in the array is therefore fixed, not
// just their place on screen.
void TForm1::buildStatusBar() {
    Stat = named(new QWidget(this), "Stat");
    Stat->setFixedHeight(19);
    auto* bar = new QHBoxLayout(Stat);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(2);
    const int widths[3] = {135, 33, 50};
    for (int i = 0; i < 3; ++i) {
        panels_[i] = new QLabel(Stat);
        panels_[i]->setObjectName(QStringLiteral("StatPanel%1").arg(i));
        panels_[i]->setFrameShape(QFrame::Panel);
        panels_[i]->setFrameShadow(QFrame::Sunken);
        // The first two panels keep a set width, 135 and 33 pixels. The last has 50 as a minimum,
        // and as the one with a stretch it takes the rest of the bar, which leaves room for the
        // counter's longer texts.
        if (i < 2)
            panels_[i]->setFixedWidth(widths[i]);
        else
            panels_[i]->setMinimumWidth(widths[i]);
        bar->addWidget(panels_[i], i == 2 ? 1 : 0);
    }
}
