// Path identifiers: one table gives each id its name and its recipe; GetPath resolves them.
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/os_coscfg_identity.h"
#include "config/os_coscfg_pathutil.h"
#include "config/os_coscfg_paths_impl.h"
#include "config/os_coscfg_peers.h"
#include "os_coscfg.h"
#include "os_coslocale.h"
#include "runtime/os_base_log.h"

using namespace oscfg;

namespace {

// Turns a path id into a path, and back and forth between ids and their names. GetPath checks the
// id, sends the special-folder ids at the end of the range to SpecialFolder and gives the others
// to a PathResolver, which looks up the id's recipe. A recipe starts from a base, often another id
// resolved by recursion, and adds parts, a suffix and the caller's replacements; ids that need
// logic go to Custom. Folders to be made are collected in m_create on the way, and GetPath makes
// them after the finished path has fitted the caller's buffer.
enum class Base : uint8_t
{
    Custom,    // computed by Custom() below
    Brand,     // the brand folder (id 9)
    ModelLib,  // the model lib folder (id 49)
    XModelLib, // brand folder + "XMODELDIRX" + "lib"
    Path,      // the result of another id
    Tag,       // a value of the store, as a path
};

// Bits of Recipe::flags. Resolve acts on them after the parts and the append text: first the
// library suffix, then the pairs, then the creation.
enum : uint8_t
{
    kCreated = 1, // the final folder is created when missing
    kPair1 = 2,   // the first pair is applied after building
    kPairs = 4,   // both pairs are applied
    kLibrary = 8, // the library suffix is added unless present
};

// A part is a literal text or, with a tag, that value of the store.
struct Part
{
    // Looked at before the tag. A part with neither text nor tag is an unused slot, which Resolve
    // skips, so a recipe may fill fewer than three.
    const char* text = nullptr;
    uint16_t tag = 0;
};

// Makes a part whose text is read from the store each time the recipe is resolved, so a changed
// setting shows in the next path.
constexpr Part T(uint16_t tag)
{
    return Part{nullptr, tag};
}

struct Recipe // NOLINT(clang-analyzer-optin.performance.Padding): kept in the order of the table
{
    // Must equal the row's position in the table, because Resolve uses the id as the index.
    EOSPATH id;
    Base base;
    int32_t from; // the id of Base::Path, the tag of Base::Tag
    std::array<Part, 3> parts;
    const char* append; // appended without a separator
    uint8_t flags;
};

// Makes a part from a fixed text; tag 0 marks it as not coming from the store.
constexpr Part L(const char* text)
{
    return Part{text, 0};
}

// The placeholder for a model folder. It is replaced when the caller passes this same text as
// find1 together with a replacement; otherwise it stays in the path as it is, which gives the
// caller a template.
constexpr const char* kX = "XMODELDIRX";
// Size of the buffer in which IniName formats a file name, terminator included.
constexpr size_t OS_CFG_NAME_BUFFER = 256;

// clang-format off
constexpr Recipe kRecipes[] = {
    {OS_PATH_UNDEFINED, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_READABLE_FILE_APPLICATION, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_READABLE_FILE_COMMON_CONSTINI, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_READABLE_FILE_PROTECTED_CONSTINI, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_READABLE_FILE_QECFGMGREXE, Base::Brand, 0, {L("qecfgmgr"), L("qecfgmgr.exe")}, nullptr, 0},
    {OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE, Base::Brand, 0, {L("qescannerservice"), L("qescannerservice")}, nullptr, 0},
    {OS_PATH_READABLE_FILE_LOGCOLLECTOREXE, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_READABLE_FILE_MAINPROGRAM, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_READABLE_FILE_MODULEPATH, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_READABLE_FOLDER_BRAND, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_READABLE_FOLDER_DRVLET, Base::Brand, 0, {L("drvlet")}, nullptr, 0},
    {OS_PATH_READABLE_FOLDER_QECFGMGRDRVLET, Base::Brand, 0, {L("qecfgmgr"), L("drvlet")}, nullptr, 0},
    {OS_PATH_READABLE_FOLDER_USRLIB, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_READABLE_FILE_MODELDIR_DEVICEDLL, Base::ModelLib, 0, {L("device")}, nullptr, kLibrary},
    {OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEDLL, Base::XModelLib, 0, {L("device")}, nullptr, kLibrary | kPair1},
    {OS_PATH_READABLE_FILE_MODELDIR_DEVICEEVENTDLL, Base::ModelLib, 0, {L("deviceevent")}, nullptr, kLibrary},
    {OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEEVENTDLL, Base::XModelLib, 0, {L("deviceevent")}, nullptr, kLibrary | kPair1},
    {OS_PATH_READABLE_FILE_MODELDIR_DEVICEMANAGERDLL, Base::ModelLib, 0, {L("devicemanager")}, nullptr, kLibrary},
    {OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEMANAGERDLL, Base::XModelLib, 0, {L("devicemanager")}, nullptr, kLibrary | kPair1},
    {OS_PATH_READABLE_FILE_MODELDIR_DRIVERDLL, Base::ModelLib, 0, {L("driver")}, nullptr, kLibrary},
    {OS_PATH_READABLE_FILE_XMODELDIRX_DRIVERDLL, Base::XModelLib, 0, {L("driver")}, nullptr, kLibrary | kPair1},
    {OS_PATH_READABLE_FILE_MODELDIR_DRIVEREXTDLL, Base::ModelLib, 0, {L("driverext")}, nullptr, kLibrary},
    {OS_PATH_READABLE_FILE_XMODELDIRX_DRIVEREXTDLL, Base::XModelLib, 0, {L("driverext")}, nullptr, kLibrary | kPair1},
    {OS_PATH_READABLE_FILE_MODELDIR_DUZERIZAROZE, Base::ModelLib, 0, {L("duzerizaroze")}, nullptr, 0},
    {OS_PATH_READABLE_FILE_XMODELDIRX_DUZERIZAROZE, Base::XModelLib, 0, {L("duzerizaroze")}, nullptr, kPair1},
    {OS_PATH_READABLE_FILE_MODELDIR_DRVASSISTUI, Base::ModelLib, 0, {L("drvassistui")}, nullptr, 0},
    {OS_PATH_READABLE_FILE_MODELDIR_DRVASSISTUIFORVERSIONING, Base::ModelLib, 0, {L("drvassistui.exe")}, nullptr, 0},
    {OS_PATH_READABLE_FILE_MODELDIR_DRVLETNULL, Base::ModelLib, 0, {L("drvlet"), L("drvletnull"), L("drvletnull.exe")}, nullptr, 0},
    {OS_PATH_READABLE_FILE_MODELDIR_FIRMWARERDLL, Base::ModelLib, 0, {L("firmware")}, nullptr, kLibrary},
    {OS_PATH_READABLE_FILE_XMODELDIRX_FIRMWARERDLL, Base::XModelLib, 0, {L("firmware")}, nullptr, kLibrary | kPair1},
    {OS_PATH_READABLE_FILE_MODELDIR_WALRUSDLL, Base::ModelLib, 0, {L("walrus")}, nullptr, kLibrary},
    {OS_PATH_READABLE_FILE_XMODELDIRX_WALRUSDLL, Base::XModelLib, 0, {L("walrus")}, nullptr, kLibrary | kPair1},
    {OS_PATH_READABLE_FILE_MODELDIR_REVERE, Base::ModelLib, 0, {L("revere")}, nullptr, 0},
    {OS_PATH_READABLE_FILE_XMODELDIRX_REVERE, Base::XModelLib, 0, {L("revere")}, nullptr, kPair1},
    {OS_PATH_READABLE_FILE_MODELDIR_LIBOPENUSBSO, Base::ModelLib, 0, {L("openusb"), L("libopenusb.so")}, nullptr, 0},
    {OS_PATH_READABLE_FILE_MODELDIR_OSJITDLL, Base::ModelLib, 0, {L("osjit")}, nullptr, kLibrary},
    {OS_PATH_READABLE_FILE_MODELDIR_PDFRAS_LIBCRYPTO_1_1, Base::ModelLib, 0, {L("pdfras"), L("libcrypto-1_1")}, nullptr, kLibrary},
    {OS_PATH_READABLE_FILE_MODELDIR_PDFRAS_LIBSSL_1_1, Base::ModelLib, 0, {L("pdfras"), L("libssl-1_1")}, nullptr, kLibrary},
    {OS_PATH_READABLE_FILE_MODELDIR_PDFRAS_PDFRAS_DIGITALSIGNATURE, Base::ModelLib, 0, {L("pdfras"), L("pdfras_digitalsignature")}, nullptr, kLibrary},
    {OS_PATH_READABLE_FILE_MODELDIR_PDFRAS_PDFRAS_ENCRYPTION, Base::ModelLib, 0, {L("pdfras"), L("pdfras_encryption")}, nullptr, kLibrary},
    {OS_PATH_READABLE_FILE_MODELDIR_PDFRAS_PDFRAS_READER, Base::ModelLib, 0, {L("pdfras"), L("libpdfras_reader")}, nullptr, kLibrary},
    {OS_PATH_READABLE_FILE_MODELDIR_PDFRAS_PDFRAS_WRITER, Base::ModelLib, 0, {L("pdfras"), L("libpdfras_writer")}, nullptr, kLibrary},
    {OS_PATH_READABLE_FILE_MODELDIR_SCANLLDDLL, Base::ModelLib, 0, {L("scanlld")}, nullptr, kLibrary},
    {OS_PATH_READABLE_FILE_XMODELDIRX_SCANLLDDLL, Base::XModelLib, 0, {L("scanlld")}, nullptr, kLibrary | kPair1},
    {OS_PATH_READABLE_FILE_MODELDIR_SETUPTXT, Base::ModelLib, 0, {L("setup.txt")}, nullptr, 0},
    {OS_PATH_READABLE_FILE_XMODELDIRX_SETUPTXT, Base::XModelLib, 0, {L("setup.txt")}, nullptr, kPair1},
    {OS_PATH_READABLE_FILE_MODELDIR_TWAINGUI, Base::ModelLib, 0, {L("twaingui")}, nullptr, 0},
    {OS_PATH_READABLE_FILE_MODELDIR_TWAINGUIFORVERSIONING, Base::ModelLib, 0, {L("twaingui.exe")}, nullptr, 0},
    {OS_PATH_READABLE_FILE_MODELDIR_WIADLL, Base::Brand, 0, {T(OS_CFG_TAG_MODELDIRECTORYREAL), L("wia")}, nullptr, kLibrary},
    {OS_PATH_READABLE_FOLDER_MODELDIR_LIB, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_READABLE_FOLDER_MODELDIR_LIB_DRVLET, Base::Path, OS_PATH_READABLE_FOLDER_MODELDIR_LIB, {L("drvlet")}, nullptr, 0},
    {OS_PATH_READABLE_FOLDER_XMODELDIRX_LIB_DRVLET, Base::XModelLib, 0, {L("drvlet")}, nullptr, kPair1},
    {OS_PATH_READABLE_FOLDER_MODELDIR_PROFILES_INSTALLED, Base::ModelLib, 0, {L("profiles")}, nullptr, 0},
    {OS_PATH_READABLE_FOLDER_MODELDIR_STAMPS, Base::ModelLib, 0, {L("stamps")}, nullptr, 0},
    {OS_PATH_WRITEABLE_FILE_DRVLET_DRVLETSTXT, Base::Path, OS_PATH_WRITEABLE_FOLDER_DRVLET, {L("drvlets.txt")}, nullptr, 0},
    {OS_PATH_WRITEABLE_FILE_DRVLET_PLUGINTXT, Base::Path, OS_PATH_WRITEABLE_FOLDER_DRVLET, {L("plugin.txt")}, nullptr, 0},
    {OS_PATH_WRITEABLE_FILE_DRVLET_REGISTEREDPROGRAMS, Base::Path, OS_PATH_WRITEABLE_FOLDER_DRVLET, {L("registeredprograms.txt")}, nullptr, 0},
    {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_LOGOUT, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS, {L("logout")}, nullptr, 0},
    {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_NETLIST, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS, {L("net.list")}, nullptr, 0},
    {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_NICLIST, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS, {L("nic.list")}, nullptr, 0},
    {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_ONLINE, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS, {L("online")}, nullptr, 0},
    {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_USBLIST, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS, {L("usb.list")}, nullptr, 0},
    {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_USERLIST, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS, {L("user.list")}, nullptr, 0},
    {OS_PATH_WRITEABLE_FILE_LOGCOLLECTORFLUSH, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FILE_PNPLIST, Base::Path, OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY, {L("common"), L("pnp.list")}, nullptr, 0},
    {OS_PATH_WRITEABLE_FILE_UNPROTECTED_DEBUGINI, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FOLDER_ROOT, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FOLDER_LEGACY, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FOLDER_LOCAL, Base::Path, OS_PATH_WRITEABLE_FOLDER_LEGACY, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FOLDER_LOCALORROAMING, Base::Path, OS_PATH_WRITEABLE_FOLDER_ROAMING, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FOLDER_ROAMING, Base::Path, OS_PATH_WRITEABLE_FOLDER_LEGACY, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FOLDER_BRAND_LOCAL, Base::Path, OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FOLDER_BRAND_LOCALORROAMING, Base::Path, OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FOLDER_BRAND_ROAMING, Base::Path, OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FOLDER_BRAND_SHARED, Base::Tag, OS_CFG_TAG_ROOTPATHSHARED, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FOLDER_BRAND_USER, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FOLDER_DRVLET, Base::Path, OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY, {L("common"), L("drvlet")}, nullptr, kCreated},
    {OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE, Base::Path, OS_PATH_WRITEABLE_FOLDER_BRAND_LOCALORROAMING, {L("common"), L("qescannerservice")}, nullptr, kCreated},
    {OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE, {L("filters")}, nullptr, kCreated},
    {OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE, {L("lists")}, nullptr, kCreated},
    {OS_PATH_WRITEABLE_FOLDER_LOGCOLLECTOR, Base::Path, OS_PATH_WRITEABLE_FOLDER_BRAND_LOCALORROAMING, {L("common"), L("logcollector")}, nullptr, kCreated},
    {OS_PATH_WRITEABLE_FOLDER_LOGDIRECTORYROOT, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FOLDER_MODELDIR_CACHE, Base::Tag, OS_CFG_TAG_LOGDIRECTORY, {L("cache")}, nullptr, kCreated},
    {OS_PATH_WRITEABLE_FOLDER_MODELDIR_DATA, Base::Path, OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY, {T(OS_CFG_TAG_MODELDIRECTORY), L("data")}, nullptr, kCreated},
    {OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_LEGACY, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_SHARED, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_USER, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILESGRAPHICS_LEGACY, Base::Path, OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_LEGACY, {L("graphics")}, nullptr, kCreated},
    {OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILESGRAPHICS_SHARED, Base::Path, OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_SHARED, {L("graphics")}, nullptr, kCreated},
    {OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILESGRAPHICS_USER, Base::Path, OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_USER, {L("graphics")}, nullptr, kCreated},
    {OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILESSOUNDS_LEGACY, Base::Path, OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_LEGACY, {L("sounds")}, nullptr, kCreated},
    {OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILESSOUNDS_SHARED, Base::Path, OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_SHARED, {L("sounds")}, nullptr, kCreated},
    {OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILESSOUNDS_USER, Base::Path, OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_USER, {L("sounds")}, nullptr, kCreated},
    {OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILESSTAMPS_LEGACY, Base::Path, OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_LEGACY, {L("stamps")}, nullptr, kCreated},
    {OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILESSTAMPS_SHARED, Base::Path, OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_SHARED, {L("stamps")}, nullptr, kCreated},
    {OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILESSTAMPS_USER, Base::Path, OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_USER, {L("stamps")}, nullptr, kCreated},
    {OS_PATH_WRITEABLE_FOLDER_XMODELDIRX_DATA, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FOLDER_XMODELDIRX_DATA_XSERIALNUMBERX, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PI, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS, {L(kX)}, ".pi", kPair1},
    {OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PIFILTERSET, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS, {L(kX)}, ".pifilterset", kPair1},
    {OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PISTATUS, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS, {L(kX)}, ".pistatus", kPair1},
    {OS_PATH_WRITEABLE_FILE_XMODELDIRX_DRVLET_SCANNERTXT, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FILE_MODELDIR_SCANLLDCACHE, Base::Tag, OS_CFG_TAG_COMMONDIRECTORY, {T(OS_CFG_TAG_MODELDIRECTORYREAL)}, "_scanlld_cache", 0},
    {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_BUTTONS, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_EVENTS, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS, {T(OS_CFG_TAG_MODELDIRECTORYREAL)}, ".events", 0},
    {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_EVENTS, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS, {L(kX)}, ".events", kPair1},
    {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_FILTER, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS, {T(OS_CFG_TAG_MODELDIRECTORYREAL)}, ".filter", 0},
    {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_INQUIRY, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS, {T(OS_CFG_TAG_MODELDIRECTORYREAL)}, ".inquiry", 0},
    {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_NET, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS, {T(OS_CFG_TAG_MODELDIRECTORYREAL)}, ".net", 0},
    {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS, {T(OS_CFG_TAG_MODELDIRECTORYREAL)}, ".pnp.list", 0},
    {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_PNPLIST, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS, {L(kX)}, ".pnp.list", kPair1},
    {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_PNPLIST_ADF, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS, {L(kX)}, ".adf", kPair1},
    {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_PNPLIST_FLATBED, Base::Path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS, {L(kX)}, ".flatbed", kPair1},
    {OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XBRANDX_XMODELDIRX_PNPLIST, Base::Custom, 0, {}, nullptr, 0},
    {OS_PATH_WRITEABLE_FILE_SHOWEXITMESSAGE, Base::Path, OS_PATH_WRITEABLE_FOLDER_LOGDIRECTORYROOT, {L("showexitmessage")}, nullptr, 0},
};
// clang-format on

constexpr size_t kRecipeCount = sizeof kRecipes / sizeof kRecipes[0];
// The recipes cover the ids from 0 up to the first special folder, which GetPath handles without a
// recipe. A new id below that point without a row stops the build here.
static_assert(kRecipeCount == OS_PATH_SPECIALFOLDER_CURRENTUSER_APPDATA);

// Compares each row's id with its index at compile time. Two swapped rows would pass the count
// check above, yet make Resolve build the wrong path for both ids.
constexpr bool RecipesInIdOrder()
{
    for (size_t i = 0; i < kRecipeCount; ++i)
        if (size_t(kRecipes[i].id) != i)
            return false;
    return true;
}
static_assert(RecipesInIdOrder(), "the recipes are indexed by id");

// One id and its spelling as text. The name comes from the preprocessor's stringizing, so it
// matches the identifier given in OS_PATH_ROWS.
struct NameRow
{
    const char* name;
    int64_t id;
};

// The names of every id, and a null row at the end.
constexpr NameRow s_ospathlookup[] = {
#define OS_PATH_NAME_ROW(name, id) {#name, id},
    OS_PATH_ROWS(OS_PATH_NAME_ROW)
#undef OS_PATH_NAME_ROW
        {nullptr, 0},
};
// Ids 0 to OS_PATH_LAST make OS_PATH_LAST + 1 rows, and the null row is one more. This checks the
// count alone; the lookups index by id, so OS_PATH_ROWS must also stay in id order.
static_assert(sizeof s_ospathlookup / sizeof s_ospathlookup[0] == OS_PATH_LAST + 2);

// A value computed once and never refreshed.
struct Cached
{
    // Set once compute has returned; if compute throws, it stays unset and the next caller tries
    // again.
    std::once_flag once;
    std::string value;
};

// Runs compute for the first caller while concurrent callers wait, then hands out the stored
// string. The reference lives as long as the cache, so the cache has to be static, as those used
// here are.
template <class Compute> const std::string& Once(Cached& cache, Compute&& compute)
{
    // The compute step must not come back to the same cache, since a once_flag cannot be entered
    // again from inside its own call. Reaching another one is fine: the debug ini may resolve the
    // protected ini, which in turn resolves the brand folder, each with its own flag.
    std::call_once(cache.once, [&] { cache.value = compute(); });
    return cache.value;
}

// Adding the suffix twice does no harm: "device" becomes "device.so", and "device.so" stays as it
// is.
std::string AddLibrarySuffix(std::string path)
{
    if (!path.ends_with(".so"))
        path += ".so";
    return path;
}

// The owner's name in an ini file's name: "%s_const.ini" or "%s_debug.ini".
std::string IniName(const std::string& name, bool debug)
{
    // snprintf cuts the result to 255 characters, so a very long owner name loses its end and with
    // it the "_const.ini" or "_debug.ini" ending.
    char text[OS_CFG_NAME_BUFFER];
    if (debug)
        (void)std::snprintf(text, sizeof text, "%s_debug.ini", name.c_str());
    else
        (void)std::snprintf(text, sizeof text, "%s_const.ini", name.c_str());
    return text;
}

} // namespace

namespace oscfg {

// A value from outside (a model folder, a serial number, a user name) that becomes one component of a path: it
// never leads out of its folder.
std::string PathComponent(std::string_view value)
{
    // Just the whole value ".." needs this case. In a longer value such as "../x" the separator is
    // replaced below, which gives ".._x", a plain name.
    if (value == "..")
        return "__";
    std::string text(value);
    // Both separators are replaced, so "a/b\c" becomes "a_b_c" and stays one component.
    for (char& c : text)
        if (c == '/' || c == '\\')
            c = '_';
    return text;
}

// A pair counts when both pointers are set. An empty replacement is still a pair; a null one means
// that the caller wants the placeholder kept.
bool PathRequest::HasPair1() const
{
    return find1 != nullptr && replace1 != nullptr;
}

bool PathRequest::HasPair2() const
{
    return find2 != nullptr && replace2 != nullptr;
}

// Works on the whole path built so far, the base included, and not just on the last part. The
// replacement goes through PathComponent, the search text is taken as given.
void PathRequest::ApplyPair1(std::string& path) const
{
    if (HasPair1())
        ReplaceAll(path, find1, PathComponent(replace1));
}

// Independent of the first pair: a caller may give either one alone, and a missing pair leaves the
// path unchanged.
void PathRequest::ApplyPair2(std::string& path) const
{
    if (HasPair2())
        ReplaceAll(path, find2, PathComponent(replace2));
}

// The id must be below kRecipeCount, which GetPath ensures by sending higher ids elsewhere. The
// recursion ends because the chains of Base::Path rows lead to a Custom row. For example, the
// drvlets.txt id resolves the drvlet folder, which resolves the legacy brand folder, which Custom
// computes; "common", "drvlet" and "drvlets.txt" are then joined on the way back.
std::string PathResolver::Resolve(EOSPATH id)
{
    const Recipe& recipe = kRecipes[id];
    // Custom ids return here, so the parts, append text and flags of their rows have no effect;
    // such a method applies pairs and records folders itself.
    if (recipe.base == Base::Custom)
        return Custom(id);
    std::string path;
    switch (recipe.base) {
    case Base::Brand:
        path = Resolve(OS_PATH_READABLE_FOLDER_BRAND);
        break;
    case Base::ModelLib:
        path = Resolve(OS_PATH_READABLE_FOLDER_MODELDIR_LIB);
        break;
    case Base::XModelLib:
        // Puts the placeholder where the ModelLib base has this process's own model folder, so
        // that the pair step below can name any model.
        path = PathJoin(PathJoin(Resolve(OS_PATH_READABLE_FOLDER_BRAND), kX), "lib");
        break;
    case Base::Path:
        path = Resolve(EOSPATH(recipe.from));
        break;
    case Base::Tag:
        // The base value is normalised before parts are joined to it, whereas a tag used as a part
        // further down is joined as the store gives it.
        path = PathNormalise(Tag(uint32_t(recipe.from)));
        break;
    case Base::Custom:
        break;
    }
    for (const Part& part : recipe.parts) {
        if (part.text != nullptr)
            path = PathJoin(path, part.text);
        else if (part.tag != 0)
            path = PathJoin(path, Tag(part.tag));
    }
    // Added straight to the last component: the parts "XMODELDIRX" with ".pi" give
    // "XMODELDIRX.pi", and with "abc" as the replacement "abc.pi". A join would make a separate
    // component of it.
    if (recipe.append != nullptr)
        path += recipe.append;
    if ((recipe.flags & kLibrary) != 0)
        path = AddLibrarySuffix(path);
    // Runs after the parts are in place, because the placeholder may come from the base or from a
    // part.
    if ((recipe.flags & (kPair1 | kPairs)) != 0)
        m_request.ApplyPair1(path);
    if ((recipe.flags & kPairs) != 0)
        m_request.ApplyPair2(path);
    // Recorded after the replacements, so the folder gets its real name. Nested calls record
    // theirs earlier, which puts parents first: the filters id records "qescannerservice" and then
    // "qescannerservice/filters". Nothing is made on disk here.
    if ((recipe.flags & kCreated) != 0)
        m_create.push_back(path);
    return path;
}

namespace {

// Takes the first of the folders that exists, so on a machine with both the multiarch folder wins.
// The disk is asked on each call, and "/usr/lib" is returned without a check.
std::string UsrLibFolder()
{
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu", "/usr/lib64"})
        if (IsFolder(folder))
            return folder;
    return "/usr/lib";
}

// The prefix is put directly in front, without a separator: "/alt" and "/data" give "/alt/data".
// With an empty prefix the result equals the root folder, which makes local and roaming paths the
// same for FixLocalLogPath.
const std::string& LegacyFolder()
{
    static Cached s_legacy;
    return Once(s_legacy, [] {
        const std::string prefix = SysConst("WriteableFolderPrefix", "");
        return prefix + SpecialFolder(OS_SPECIALFOLDER_PROGRAMDATA);
    });
}

} // namespace

// An empty optional means that the id is not a readable one, while an empty string is a real
// answer. The two must stay distinct, or a readable id with an empty value would go on to the
// writeable switch.
std::string PathResolver::Custom(EOSPATH id)
{
    if (std::optional<std::string> path = CustomReadable(id))
        return std::move(*path);
    return CustomWriteable(id);
}

std::optional<std::string> PathResolver::CustomReadable(EOSPATH id)
{
    // These statics are shared by all resolvers in the process, so a value may be cached here only
    // if it does not depend on m_request; otherwise the first caller's replacements would be
    // served to later ones.
    static Cached s_brand, s_main, s_module, s_protected;
    switch (id) {
    case OS_PATH_READABLE_FILE_APPLICATION:
        return XmlContent(ServicesArguments(), "app");
    case OS_PATH_READABLE_FILE_COMMON_CONSTINI:
        return ConstIniPath(PathJoin(Resolve(OS_PATH_READABLE_FOLDER_BRAND), "common"));
    case OS_PATH_READABLE_FILE_PROTECTED_CONSTINI:
        return Once(s_protected, [this] { return ProtectedConstIni(); });
    case OS_PATH_READABLE_FILE_LOGCOLLECTOREXE:
        return LogCollectorProgram();
    case OS_PATH_READABLE_FILE_MAINPROGRAM:
        return Once(s_main, [] { return ProgramPath(true); });
    case OS_PATH_READABLE_FILE_MODULEPATH:
        return Once(s_module, [] { return ModulePath(); });
    case OS_PATH_READABLE_FOLDER_BRAND:
        return Once(s_brand, [] { return PathJoin("/opt", Brand(OS_CFG_BRAND_READABLEFOLDERNAME)); });
    case OS_PATH_READABLE_FOLDER_USRLIB:
        return UsrLibFolder();
    case OS_PATH_READABLE_FOLDER_MODELDIR_LIB:
        // Built anew on each call from the current model folder; only the brand part comes from a
        // cache.
        return PathJoin(PathJoin(Resolve(OS_PATH_READABLE_FOLDER_BRAND), Drvlet().szModelDirReal), "lib");
    default:
        return std::nullopt;
    }
}

std::string PathResolver::CustomWriteable(EOSPATH id)
{
    // The debug ini keeps the path found by the first call. A file that appears later does not
    // change it until the process starts again.
    static Cached s_debug, s_root;
    switch (id) {
    case OS_PATH_WRITEABLE_FILE_LOGCOLLECTORFLUSH:
        return LogCollectorFlush();
    case OS_PATH_WRITEABLE_FILE_UNPROTECTED_DEBUGINI:
        return Once(s_debug, [this] { return DebugIni(); });
    case OS_PATH_WRITEABLE_FOLDER_ROOT:
        return Once(s_root, [] { return SpecialFolder(OS_SPECIALFOLDER_PROGRAMDATA); });
    case OS_PATH_WRITEABLE_FOLDER_LEGACY:
        return LegacyFolder();
    case OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY:
        return PathJoin(Resolve(OS_PATH_WRITEABLE_FOLDER_LEGACY), BrandShortForPath());
    case OS_PATH_WRITEABLE_FOLDER_BRAND_USER:
        return PathJoin(Resolve(OS_PATH_WRITEABLE_FOLDER_ROOT), Brand(OS_CFG_BRAND_WRITEABLEFOLDERNAME));
    case OS_PATH_WRITEABLE_FOLDER_LOGDIRECTORYROOT:
        return LogDirectoryRoot();
    // The three profile ids share one method, which tells them apart by the id.
    case OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_LEGACY:
    case OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_SHARED:
    case OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_USER:
        return Profiles(id);
    case OS_PATH_WRITEABLE_FOLDER_XMODELDIRX_DATA:
    case OS_PATH_WRITEABLE_FOLDER_XMODELDIRX_DATA_XSERIALNUMBERX:
        return ModelData(id);
    case OS_PATH_WRITEABLE_FILE_XMODELDIRX_DRVLET_SCANNERTXT:
        return ScannerText();
    case OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_BUTTONS:
        return ModelButtonFile();
    case OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS:
        return ButtonFile();
    case OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XBRANDX_XMODELDIRX_PNPLIST:
        return PnpListFile();
    // Reached by an id that neither switch knows; the result is an empty path. A new Base::Custom
    // row therefore needs a case in one of the two.
    default:
        return {};
    }
}

// The name is kept from the first call; its folder is made whenever it is missing.
std::string PathResolver::LogCollectorFlush()
{
    static Cached s_flush;
    const std::string& flush = Once(s_flush, [this] {
        return PathJoin(PathJoin(PathJoin(Resolve(OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY), "common"), "logcollector"),
                        "flush");
    });
    // Recorded outside the cached step: m_create belongs to this one resolver, so a later call
    // that gets the name from the cache would otherwise ask for no folder.
    m_create.push_back(DropLast(flush));
    return flush;
}

// Follows the other placeholder paths but records its folder only when a model was given. Without
// a pair the caller gets the template, and no folder named "XMODELDIRX" is made.
std::string PathResolver::ScannerText()
{
    std::string folder =
        PathJoin(PathJoin(PathJoin(Resolve(OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY), kX), "drvlet"), "qecfgmgr");
    if (m_request.HasPair1()) {
        m_request.ApplyPair1(folder);
        m_create.push_back(folder);
    }
    return PathJoin(folder, "scanner.txt");
}

// The buttons file of this process's own model: the model-pattern form with the model folder put in.
std::string PathResolver::ModelButtonFile()
{
    // A second resolver carries the fixed pair, because this one holds the caller's request, whose
    // pairs may be absent or name another model.
    PathResolver buttons(PathRequest{kX, Drvlet().szModelDir, nullptr, nullptr});
    std::string path = buttons.Resolve(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS);
    // The inner resolver ends with this method, so the folders it recorded are handed over;
    // GetPath looks at the outer list alone.
    m_create.insert(m_create.end(), buttons.m_create.begin(), buttons.m_create.end());
    return path;
}

std::string PathResolver::PnpListFile()
{
    // Drops the brand component so that a placeholder can take its place: "/data/brand" becomes
    // "/data/XBRANDX/common/qescannerservice/lists/XMODELDIRX.pnp.list". The pairs then fill in
    // both names, and no folder is recorded for creation.
    std::string path = DropLast(Resolve(OS_PATH_WRITEABLE_FOLDER_BRAND_LOCALORROAMING));
    for (const char* part : {"XBRANDX", "common", "qescannerservice", "lists", kX})
        path = PathJoin(path, part);
    path += ".pnp.list";
    m_request.ApplyPair1(path);
    m_request.ApplyPair2(path);
    return path;
}

std::string PathResolver::ConstIniPath(const std::string& folder)
{
    // Zeroed first, so the result is an empty string if nothing is written to it.
    char buffer[OS_PATH_BUFFER] = {};
    COsCfg::SetConstIniPath(buffer, sizeof buffer, folder.c_str());
    return buffer;
}

// The name that the constant and debug ini files carry for this process.
std::string PathResolver::IniOwnerName()
{
    // The model folder has priority, then the caller's unique name, and the general unique name
    // comes last, for a process that has neither.
    if (Drvlet().szModelDir[0] != '\0')
        return Drvlet().szModelDir;
    if (std::string caller = UniqueNameCaller(); !caller.empty())
        return caller;
    return UniqueName();
}

// Builds the standard path, puts the owner's name into the file name and then prefers a more
// specific file if one exists. The result may name a file that does not exist, as the plain path
// is kept when no variant is found.
std::string PathResolver::ProtectedConstIni()
{
    const std::string brand = Resolve(OS_PATH_READABLE_FOLDER_BRAND);
    std::string path = ConstIniPath(PathJoin(PathJoin(brand, "common"), "const"));
    // Matches the file name and not the folder "const", which is followed by a separator: for the
    // owner "abc", "const.ini" becomes "abc_const.ini".
    ReplaceAll(path, "const.ini", IniName(IniOwnerName(), false));
    const std::string file(LastComponent(path));
    if (!file.empty() && path.find('/') != std::string::npos) {
        const std::string folder = DropLast(path);
        // Puts the user in front of the owner: user "u" and file "abc_const.ini" give
        // "u_abc_const.ini" in the same folder.
        const std::string byUser = PathJoin(folder, std::string(COsCfg::GetUsername()) + "_" + file);
        std::string program(LastComponent(ProgramPath(false)));
        // Removes the last extension, so "tool.exe" contributes "tool"; a name without a dot is
        // used whole.
        if (const size_t dot = program.rfind('.'); dot != std::string::npos)
            program.resize(dot);
        const std::string byProgram = PathJoin(folder, program + "_" + file);
        // A file for the user beats one for the program. At most one of them is used; they are not
        // merged.
        if (Exists(byUser))
            path = byUser;
        else if (Exists(byProgram))
            path = byProgram;
    }
    // Accepts a file with an added ".txt" when the exact name is missing. If both exist, the exact
    // name wins.
    if (!Exists(path) && Exists(path + ".txt"))
        path += ".txt";
    // Gives the long process names a short form: "qecfgmgr-drvlet-qecfgmgr_const.ini" becomes
    // "drvlet_const.ini".
    ReplaceAll(path, "qecfgmgr-drvlet-qecfgmgr", "drvlet");
    ReplaceAll(path, "drvlettst-drvlet-app", "drvlet");
    return path;
}

std::string PathResolver::DebugIni()
{
    // Any value but "yes", in whatever case, switches the separate debug file off, and this id
    // then gives the protected const ini.
    if (!IEquals(SysConst("UseDebugIni", "yes"), "yes"))
        return Resolve(OS_PATH_READABLE_FILE_PROTECTED_CONSTINI);
    // The folder is not recorded in m_create, so asking for the debug ini does not make it.
    const std::string folder =
        PathJoin(PathJoin(Resolve(OS_PATH_WRITEABLE_FOLDER_BRAND_LOCALORROAMING), "common"), "debug");
    std::string path = ConstIniPath(folder);
    ReplaceAll(path, "const.ini", IniName(IniOwnerName(), true));
    if (!Exists(path) && Exists(path + ".txt"))
        path += ".txt";
    ReplaceAll(path, "qecfgmgr-drvlet-qecfgmgr", "drvlet");
    ReplaceAll(path, "drvlettst-drvlet-app", "drvlet");
    return path;
}

// Decides by the kind of module this code runs in: driverext looks in its own folder, another
// library in the model's lib folder, and anything else, such as a program, in its own folder.
std::string PathResolver::LogCollectorProgram()
{
    const std::string module = Resolve(OS_PATH_READABLE_FILE_MODULEPATH);
    // Replaces the last component: "/a/b/driverext.so" gives "/a/b/logcollector".
    const auto besides = [](const std::string& file) { return PathJoin(DropLast(file), "logcollector"); };
    // Has to come before the loop, whose ".dll" and ".so" entries would also match these names and
    // lead to the model's lib folder.
    if (module.ends_with("driverext.dll") || module.ends_with("driverext.so"))
        return besides(module);
    for (const char* library : {".dll", ".ds", ".so", ".bundle", ".dylib"}) {
        if (!module.ends_with(library))
            continue;
        const std::string lib = Resolve(OS_PATH_READABLE_FOLDER_MODELDIR_LIB);
        if (IsFolder(lib))
            return PathJoin(lib, "logcollector");
        // Without a lib folder on disk the result lies one level higher: "/opt/b/m/lib" gives
        // "/opt/b/m/logcollector".
        return besides(lib);
    }
    return besides(module);
}

// Cuts the log directory after its first "log." component: "/v/log.1/app/log.2" gives "/v/log.1".
// A path without such a component is returned whole, and without a store the result is empty.
std::string PathResolver::LogDirectoryRoot()
{
    if (!HasStore())
        return {};
    std::string log = Tag(OS_CFG_TAG_LOGDIRECTORY);
    size_t at = log.find("/log.");
    // Looks for the other separator too and keeps whichever match comes first, since the stored
    // value may use either.
    if (const size_t back = log.find("\\log."); back != std::string::npos && (at == std::string::npos || back < at))
        at = back;
    if (at == std::string::npos)
        return log;
    // Starts one past the separator in front of "log.", which would otherwise be found again. If
    // no separator follows, the "log." folder is already the last component.
    const size_t end = log.find_first_of("/\\", at + 1);
    return end == std::string::npos ? log : log.substr(0, end);
}

std::string PathResolver::Profiles(EOSPATH id)
{
    // A folder given here overrides the three profile ids alike and is used as it stands, without
    // the model folder or "profiles" added.
    std::string path = COsCfg::GetVtxProfilesDir();
    if (path.empty()) {
        // The legacy id takes its root from the store; the shared and user ids both use the legacy
        // brand folder and so give the same path.
        const std::string root = id == OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_LEGACY
                                     ? PathNormalise(Tag(OS_CFG_TAG_ROOTPATHLEGACY))
                                     : Resolve(OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY);
        path = PathJoin(PathJoin(root, Tag(OS_CFG_TAG_MODELDIRECTORY)), "profiles");
    }
    // An unexpanded token is no folder to make.
    if (path.find('{') == std::string::npos)
        m_create.push_back(path);
    return path;
}

std::string PathResolver::ModelData(EOSPATH id)
{
    std::string path = PathJoin(PathJoin(Resolve(OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY), kX), "data");
    if (id == OS_PATH_WRITEABLE_FOLDER_XMODELDIRX_DATA_XSERIALNUMBERX)
        path = PathJoin(path, "XSERIALNUMBERX");
    // Without a model the caller gets the template with its placeholders, and nothing is recorded
    // for creation.
    if (!m_request.HasPair1())
        return path;
    m_request.ApplyPair1(path);
    // The second pair carries the serial number, so it is applied just for the id that has that
    // component.
    if (id == OS_PATH_WRITEABLE_FOLDER_XMODELDIRX_DATA_XSERIALNUMBERX)
        m_request.ApplyPair2(path);
    m_create.push_back(path);
    return path;
}

std::string PathResolver::ButtonFile()
{
    // Null when no model was given; UseLegacyButtons is then asked without one.
    const char* model = m_request.HasPair1() ? m_request.replace1 : nullptr;
    std::string suffix = ".buttons";
    // The suffix depends on the application only if there is a store, the setting is on and the
    // model does not use legacy buttons. In other cases the file ends in plain ".buttons".
    if (HasStore() && TagNumber(OS_CFG_TAG_FORCEUSEQECFGMGRBUTTONS) != 0 && !COsCfg::UseLegacyButtons(model)) {
        suffix = ".other.buttons";
        // The order is the priority: the first flag that is not zero decides. With both the orrery
        // and the qecfgmgr flag set, the suffix is ".orrery.buttons"; with none set,
        // ".other.buttons" remains.
        const std::pair<uint32_t, const char*> flags[] = {
            {OS_CFG_TAG_APPLICATIONORRERY, ".orrery.buttons"},
            {OS_CFG_TAG_APPLICATIONMARLOW, ".marlow.buttons"},
            {OS_CFG_TAG_APPLICATIONQUICKPRESS, ".quickpress.buttons"},
            {OS_CFG_TAG_APPLICATIONQESCANNERSERVICE, ".buttons"},
            {OS_CFG_TAG_APPLICATIONQECFGMGR, ".buttons"},
            {OS_CFG_TAG_APPLICATIONDRVLETTST, ".buttons"},
        };
        for (const auto& [tag, text] : flags) {
            if (TagNumber(tag) != 0) {
                suffix = text;
                break;
            }
        }
    }
    // The suffix is attached to the placeholder, so model "abc" gives "abc.buttons". Resolving the
    // filters folder also records it for creation.
    std::string path = PathJoin(Resolve(OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS), kX) + suffix;
    m_request.ApplyPair1(path);
    return path;
}

} // namespace oscfg

// Resolves the id first, copies the path next and makes folders last, so a call that fails leaves
// no new folder behind. The size includes the terminator.
EOSSTS COsCfg::GetPath(char* buffer, unsigned long size, EOSPATH id, const char* find1, const char* replace1,
                       const char* find2, const char* replace2)
{
    if (buffer == nullptr || size == 0) {
        OS_LOG_ALWAYS("bad argument...");
        return OS_STS_FAIL;
    }
    if (int32_t(id) < OS_PATH_READABLE_FILE_APPLICATION || int32_t(id) > OS_PATH_SPECIALFOLDER_TMPDIRENV) {
        OS_LOG_ERROR("bad eospath...%d", int(id));
        // A caller that ignores the status finds an empty string instead of old contents.
        std::memset(buffer, 0, size);
        return OS_STS_FAIL;
    }
    std::string path;
    std::vector<std::string> create;
    if (int32_t(id) >= OS_PATH_SPECIALFOLDER_CURRENTUSER_APPDATA) {
        // The show-exit-message id is the last one with a recipe, so subtracting it turns the
        // first special folder id into 1, the next into 2. The special ids must therefore keep the
        // order of EOSSPECIALFOLDER.
        path = SpecialFolder(EOSSPECIALFOLDER(int32_t(id) - int32_t(OS_PATH_WRITEABLE_FILE_SHOWEXITMESSAGE)));
    } else {
        PathResolver resolver(PathRequest{find1, replace1, find2, replace2});
        path = resolver.Resolve(id);
        // Taken out before the resolver ends with this block, for use after the copy.
        create = std::move(resolver.m_create);
    }
    // A path that does not fit is no path: it is reported, and nothing is made for it.
    if (!CopyOut(buffer, size, path))
        return OS_STS_FAIL;
    // When creation is disabled the path is still returned. Success speaks for the path and not
    // for the existence of its folders.
    if (!COsCfg::DisableCreateDirectory())
        for (const std::string& folder : create)
            CreateFolder(folder);
    return OS_STS_SUCCESS;
}

EOSSTS COsCfg::GetPathWidechar(wchar_t* buffer, unsigned long size, EOSPATH id, const char* find1, const char* replace1,
                               const char* find2, const char* replace2)
{
    // The path is built as UTF-8 and converted afterwards, so it must fit OS_PATH_BUFFER first,
    // however large the wide buffer is. On failure the wide buffer is left untouched.
    char path[OS_PATH_BUFFER] = {};
    const EOSSTS status = GetPath(path, sizeof path, id, find1, replace1, find2, replace2);
    if (status == OS_STS_SUCCESS && buffer != nullptr && size != 0)
        COsLocale::CopyUnicodeFromUtf8(buffer, size, path);
    return status;
}

const char* COsCfg::GetNameFromEospath(EOSPATH id)
{
    // The undefined id is outside the range too and gives an empty string. The pointer returned
    // refers to static text, which the caller must not free.
    if (int32_t(id) < OS_PATH_READABLE_FILE_APPLICATION || int32_t(id) > OS_PATH_SPECIALFOLDER_TMPDIRENV)
        return "";
    return s_ospathlookup[id].name;
}

EOSPATH COsCfg::GetEospathFromName(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return OS_PATH_UNDEFINED;
    // Searches the rows one by one without regard to case. The undefined row is left out, as its
    // id is the answer for an unknown name anyway.
    for (int32_t id = OS_PATH_READABLE_FILE_APPLICATION; id <= OS_PATH_SPECIALFOLDER_TMPDIRENV; ++id)
        if (IEquals(s_ospathlookup[id].name, name))
            return EOSPATH(id);
    return OS_PATH_UNDEFINED;
}
