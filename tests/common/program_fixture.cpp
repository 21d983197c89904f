/*
 * Supplies the bodies of the shared fixtures. A global test environment sets the simulated device
 * list and binds the plug-in once, before any test runs. Each test's SetUp gives it its own
 * settings folder, resets the framework's test seam and the simulator, and wires the simulated
 * unit between UnitOut and UnitIn. ProgramTest also registers the application object, and
 * ConnectedProgramTest then saves the unit ports and raises the open event; each SetUp runs its
 * base's first. The input helpers drive real Qt widgets with QTest events, and they assert that
 * each widget is on screen and reacts. TearDown releases module state and then checks that each
 * simulated device was closed.
 */
#include "program_fixture.h"

#include "app/startup.h"
#include "midilink/midisr.h"
#include "rbframework/application.h"
#include "rbframework/dispatch.h"
#include "rbframework/menu.h"
#include "rbframework/testseam.h"
#include "support/config.h"
#include "tests/common/file_bytes.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStyleHints>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <filesystem>

namespace korvanetest
{

namespace
{

// The devices are in place before the plug-in loads and PortMidi is initialised.
class SimulatedService : public ::testing::Environment
{
  public:
    // Runs once before the first test. The order matters because PortMidi is initialised as the
    // plug-in is bound, and it sees only the devices set just before. A failed check returns here,
    // so the plug-in is never bound over a missing service.
    void SetUp() override
    {
        ASSERT_TRUE(sim::installed()) << "the simulated MIDI service is not in front of PortMidi";
        sim::setDevices(simulatedDevices());
        korvane::bindPlugin(QStringLiteral(KORVANE_PLUGIN_PATH));
    }
};
::testing::Environment *const service = ::testing::AddGlobalTestEnvironment(new SimulatedService);

// As start-up registers it, with the handler of uncaught exceptions.
void registerApplication(korvane::App &app)
{
    // SetUp and restartProgram both call this, so a restart registers the application exactly as
    // the first start does.
    rb::RuntimeRegisterAppObject(&app);
    rb::RuntimeSetExceptionHelper();
}

} // namespace

const std::vector<sim::Device> &simulatedDevices()
{
    // Built on the first call and kept for the whole run. The order gives the PortMidi device
    // numbers, so it must match the Port enum: 0 UnitIn, 1 UnitOut, 2 ColonIn, 3 SpareOut. The
    // last field is true for the two inputs.
    static const std::vector<sim::Device> devices = {
        {"Simulated Unit In", "Simulated", true},
        {"Simulated Unit Out", "Simulated", false},
        {"Keys: Port 1", "ALSA", true},
        {"Spare Out", "ALSA", false},
    };
    return devices;
}

QString portRow(int device)
{
    // at() throws std::out_of_range for a number outside 0..3. Example: portRow(1) gives
    // "1:Simulated Unit Out - Simulated", and portRow(ColonIn) gives "2:Keys: Port 1 - ALSA", a
    // row that holds two colons.
    const sim::Device &d = simulatedDevices().at(std::size_t(device));
    return QStringLiteral("%1:%2 - %3")
        .arg(device)
        .arg(QString::fromStdString(d.name), QString::fromStdString(d.interf));
}

rb::MemoryBlock memoryBlock(const Bytes &bytes)
{
    // The QByteArray copies the bytes out of the vector. An empty vector gives an empty array.
    return rb::MemoryBlock(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
}

void SimulatedUnitTest::SetUp()
{
    ASSERT_TRUE(settingsFolder.isValid());
    // Points the settings store at this test's temporary folder, so saved ports never come from
    // another test or from the user's own settings. It must be set before anything reads the
    // settings.
    qputenv("XDG_CONFIG_HOME", settingsFolder.path().toLocal8Bit());
    rb::testseam::reset();
    // The simulator is reset before the unit is attached, so the wiring goes into the fresh state.
    sim::reset();
    sim::attachUnit(UnitOut, UnitIn);
}

void SimulatedUnitTest::TearDown()
{
    // As when the program quits: closing the windows closes the ports.
    korvane::releaseModuleState();
    // gtest runs TearDown even after a failed SetUp. Each device in the list is checked, so a port
    // that any window left open is reported by its number.
    for (int d = 0; d < int(simulatedDevices().size()); ++d)
        EXPECT_FALSE(sim::isOpen(d)) << "device " << d << " left open";
}

void ProgramTest::SetUp()
{
    // The base goes first, so the settings folder and the simulator are ready before the
    // application is registered.
    SimulatedUnitTest::SetUp();
    registerApplication(app);
}

void ProgramTest::restartProgram()
{
    korvane::releaseModuleState();
    registerApplication(app);
}

void ProgramTest::openProgram()
{
    rb::dispatch([this] { app.Event_Open(); });
}

void ProgramTest::openFirstRun()
{
    openProgram();
    // The exact list fails the test on any other or extra message. The reset that follows empties
    // the record, so later checks of shownMessages start from nothing.
    ASSERT_EQ(rb::testseam::shownMessages(), QStringList({QStringLiteral("config file missing")}));
    rb::testseam::reset();
}

void ConnectedProgramTest::SetUp()
{
    ProgramTest::SetUp();
    // After a fatal failure in the base SetUp, such as an invalid settings folder, ports are not
    // saved and the program is not opened over an unprepared fixture.
    if (HasFatalFailure())
        return;
    // The ports are saved before the open event, so the windows find them when they open.
    saveUnitPorts();
    openProgram();
}

void SimulatedUnitTest::saveUnitPorts()
{
    // The rows are the exact text a port selector shows: Minport becomes "0:Simulated Unit In -
    // Simulated" and Moutport becomes "1:Simulated Unit Out - Simulated".
    korvane::config::initconfig(QStringLiteral("korvane"));
    korvane::config::putstring(QStringLiteral("Minport"), portRow(UnitIn));
    korvane::config::putstring(QStringLiteral("Moutport"), portRow(UnitOut));
    rb::testseam::reset(); // forget "config file missing"
}

void SimulatedUnitTest::openImage(const Bytes &image)
{
    // The image goes into the test's own folder and is removed with it. writeFile truncates, so a
    // second call replaces the earlier image.
    const QString path = settingsFolder.filePath(QStringLiteral("image.bin"));
    ASSERT_TRUE(writeFile(path, image));
    // Setting f and then calling File2stream follows the main window's own path for a chosen file.
    // The check after it fails the test when no stream was made.
    mainWindow().f = std::make_shared<rb::FolderItem>(path);
    mainWindow().File2stream();
    ASSERT_NE(korvane::midisr::stream, nullptr);
}

void SimulatedUnitTest::poll(int ticks)
{
    // A count of 0 or less fires nothing.
    for (int i = 0; i < ticks; ++i)
        io().miditimer1().fire();
}

void SimulatedUnitTest::tick(int ticks)
{
    // Unlike poll, each tick asserts. A timer that is off ends the loop at its first tick with a
    // fatal failure that stays inside this helper.
    for (int i = 0; i < ticks; ++i)
        ASSERT_TRUE(mainWindow().Timer1().fire()) << "Timer1 is off";
}

int SimulatedUnitTest::exitCodeOfTheLoop(int boundMs)
{
    // The timer and the lambda that refers to ended both live only until the return, so a timeout
    // can never reach a variable that is gone.
    QTimer bound; // owned here: nothing fires after the call
    bound.setSingleShot(true);
    bool ended = false;
    QObject::connect(&bound, &QTimer::timeout, [&ended] {
        ended = true;
        QCoreApplication::exit(-1);
    });
    bound.start(boundMs);
    // A Quit already asked for makes RuntimeRun return its code before the timer fires, and ended
    // stays false. Otherwise the timer exits the loop, and ended makes the answer -1. A loop that
    // ends with -1 by itself also answers -1.
    const int code = rb::RuntimeRun();
    return ended ? -1 : code;
}

int SimulatedUnitTest::openHandles(const QString &path)
{
    // canonicalFilePath resolves links, so the path compares with the targets of /proc/self/fd. A
    // missing file gives an empty path, and the count is 0.
    const std::filesystem::path target = QFileInfo(path).canonicalFilePath().toStdString();
    int n = 0;
    // Linux only: each entry is a link to what that descriptor has open. The descriptor of the
    // iterator itself points to this folder, so it is never counted.
    for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // On failure read_symlink gives an empty path. The !error check keeps such a failure from
        // matching an empty target.
        if (std::filesystem::read_symlink(fd.path(), error) == target && !error)
            ++n;
    }
    return n;
}

void SimulatedUnitTest::click(rb::RectControl &control)
{
    QWidget *target = control.focusTarget();
    ASSERT_NE(target, nullptr);
    // A hidden widget fails the test instead of taking a click that no user could make.
    ASSERT_TRUE(target->isVisible()) << control.Name().toStdString() << " is not on screen";
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
}

void SimulatedUnitTest::chooseRow(rb::PopupMenu &menu, int row)
{
    auto *box = qobject_cast<QComboBox *>(menu.widget());
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisible()) << menu.Name().toStdString() << " is not on screen";
    // The popup ignores a release that comes within the double-click interval of its opening; a
    // user's second click comes later. An interval of 0 lets the test's click count at once.
    QStyleHints *hints = QGuiApplication::styleHints();
    const int interval = hints->mouseDoubleClickInterval();
    hints->setMouseDoubleClickInterval(0);
    QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
    // Lets the popup open before the interval is restored. The restore comes before any assertion
    // can return, so later input always gets the normal interval.
    QCoreApplication::processEvents();
    hints->setMouseDoubleClickInterval(interval);
    QAbstractItemView *view = box->view();
    ASSERT_TRUE(view->isVisible()) << "the popup did not open";
    // Only the upper bound is checked. A negative row gives an invalid index with an empty
    // rectangle, so the check below fails on it.
    ASSERT_LT(row, box->count());
    // A row's rectangle can be wider than a narrow popup: click on the part that shows.
    const QRect r =
        view->visualRect(box->model()->index(row, box->modelColumn())).intersected(view->viewport()->rect());
    ASSERT_FALSE(r.isEmpty()) << "row " << row << " is not in view";
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    // A click on a row chooses it and closes the popup. A popup still showing means the click
    // missed.
    ASSERT_FALSE(view->isVisible()) << "the popup did not close";
}

void SimulatedUnitTest::type(rb::TextField &field, const QString &text)
{
    auto *edit = qobject_cast<QLineEdit *>(field.widget());
    ASSERT_NE(edit, nullptr);
    // The click gives the field focus. Select-all and Delete then empty it, so the keys replace
    // the old text. An empty text leaves the field empty.
    click(field);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

void SimulatedUnitTest::press(const QKeySequence &keys, rb::Window &window)
{
    QApplication::setActiveWindow(window.widget());
    QWidget *focus = window.widget()->focusWidget();
    // Only the first key combination of the sequence is sent. The key goes to the window's focus
    // widget, or to the window itself when no widget has focus.
    const QKeyCombination k = keys[0];
    QTest::keyClick(focus ? focus : window.widget(), k.key(), k.keyboardModifiers());
}

void SimulatedUnitTest::chooseTab(rb::TabPanel &panel, int page)
{
    auto *bar = qobject_cast<QTabBar *>(panel.focusTarget());
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible()) << panel.Name().toStdString() << " is not on screen";
    ASSERT_LT(page, bar->count());
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
    // Confirms that the panel's own value followed the tab bar, not just that the click landed.
    ASSERT_EQ(panel.Value(), page) << "the click did not open the tab";
}

void SimulatedUnitTest::chooseMenuItem(rb::Window &window, const QString &itemName)
{
    rb::MenuBar *bar = window.MenuBar();
    ASSERT_NE(bar, nullptr) << "the window has no menu bar";
    rb::MenuItem *item = bar->Lookup(itemName);
    ASSERT_NE(item, nullptr) << "no menu item " << itemName.toStdString();
    rb::MenuItem *menu = item->Parent();
    // Only one title is clicked, so the item must sit directly in a menu of the bar. An item of a
    // submenu, or a title itself, fails here.
    ASSERT_TRUE(menu && menu->Parent() == bar) << itemName.toStdString() << " is not an item of a menu";
    // A click on an inactive window makes it the active one first.
    QApplication::setActiveWindow(window.widget());
    openMenu(window, *menu);
    // Checked while the menu is open. clickMenuItem by itself would click a disabled item too.
    ASSERT_TRUE(item->action()->isEnabled()) << itemName.toStdString() << " is disabled";
    clickMenuItem(*item);
    ASSERT_FALSE(menu->menu()->isVisible()) << "the menu did not close";
}

void SimulatedUnitTest::openMenu(rb::Window &window, const rb::MenuItem &menu)
{
    // Takes the first QMenuBar under the window's widget. The title is clicked at the centre of
    // its action's geometry.
    auto *shown = window.widget()->findChild<QMenuBar *>();
    ASSERT_TRUE(shown && shown->isVisible()) << "the menu bar is not on screen";
    ASSERT_TRUE(shown->actions().contains(menu.action()))
        << menu.Name().toStdString() << " is not on the bar";
    QTest::mouseClick(shown, Qt::LeftButton, {}, shown->actionGeometry(menu.action()).center());
    QMenu *popup = menu.menu();
    ASSERT_TRUE(popup && popup->isVisible()) << "the menu " << menu.Name().toStdString() << " did not open";
}

void SimulatedUnitTest::clickMenuItem(const rb::MenuItem &item)
{
    // An item without a parent menu gives a null popup, which fails the check instead of being
    // used.
    QMenu *popup = item.Parent() ? item.Parent()->menu() : nullptr;
    ASSERT_TRUE(popup && popup->isVisible()) << "the menu of " << item.Name().toStdString() << " is not open";
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(item.action()).center());
}

std::vector<Bytes> SimulatedUnitTest::framesSent()
{
    std::vector<Bytes> frames;
    // One frame per message that UnitOut received, in the order sim::received gives.
    for (const sim::Message &m : sim::received(UnitOut))
        frames.push_back(m.bytes);
    return frames;
}

QStringList SimulatedUnitTest::rows(const rb::Listbox &list)
{
    QStringList texts;
    // An empty list gives an empty QStringList.
    for (int row = 0; row < list.ListCount(); ++row)
        texts << list.List(row);
    return texts;
}

QStringList SimulatedUnitTest::rows(const rb::PopupMenu &menu)
{
    QStringList texts;
    for (int row = 0; row < menu.ListCount(); ++row)
        texts << menu.List(row);
    return texts;
}

} // namespace korvanetest
