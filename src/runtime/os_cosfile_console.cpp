// Console line editing through libedit when it is installed, plain line input otherwise, a key press, and sound.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "os_coscfg.h"
#include "os_costhread.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_impl.h"
#include "runtime/os_base_object.h"

namespace {

// One console reader per process: the prompt is process-wide.
char s_szPrompt[64];
// Kept apart from s_szPrompt because snprintf must not read from the buffer it writes. At most 63
// characters, the space and the terminator go in, so 128 bytes always suffice.
char s_szPromptText[128];
char s_szColor[32];

// libedit calls this whenever it draws the prompt and uses the returned pointer after the call, so
// the text has to be in static storage. EditLineRead changes the prompt by filling s_szPrompt,
// with no need to register the function again.
const char* PromptFunction(EditLine*)
{
    (void)snprintf(s_szPromptText, sizeof s_szPromptText, "%s ", s_szPrompt);
    return s_szPromptText;
}

std::string LibraryPath()
{
    char folder[OS_FILE_PATH] = "";
    if (g_poscfg != nullptr)
        COsCfg::GetPath(folder, sizeof folder, OS_PATH_READABLE_FOLDER_USRLIB);
    // Without a configured folder the bare name is returned; having no slash, it makes dlopen
    // search the system's library path.
    if (folder[0] == '\0')
        return "libedit.so";
    COsFile::PathAppend(folder, sizeof folder, "libedit.so");
    return folder;
}

} // namespace

// Leaves either a complete editor or none: each failure after the library object is made runs
// EditLineCleanup. EditLineRead and EditLinePush rely on this and test only peditline before they
// use the table and the history. A second call while the editor exists does nothing.
void COsFileImpl::EditLineInit()
{
    OsEditLineState& edit = m_posstate->editline;
    if (edit.peditline != nullptr)
        return;
    if (edit.poslibrary == nullptr)
        edit.poslibrary = OS_NEW(OsLibrary);
    OsEditLineTable& table = edit.table;
    // Tells the two load failures apart: it names the function that was not found, and stays null
    // when the library itself did not open.
    const char* missing = nullptr;
    const std::initializer_list<OsLibrary::Entry> entries = {
        OsLibrary::Slot("el_init", table.pfnElInit),         OsLibrary::Slot("el_end", table.pfnElEnd),
        OsLibrary::Slot("el_gets", table.pfnElGets),         OsLibrary::Slot("el_push", table.pfnElPush),
        OsLibrary::Slot("el_set", table.pfnElSet),           OsLibrary::Slot("history_init", table.pfnHistoryInit),
        OsLibrary::Slot("history_end", table.pfnHistoryEnd), OsLibrary::Slot("history", table.pfnHistory),
    };
    const bool loaded =
        edit.poslibrary != nullptr && edit.poslibrary->Load(LibraryPath().c_str(), false, missing, entries);
    if (!loaded) {
        if (missing != nullptr)
            OS_LOG_ERROR("dlsym failed...%s", missing);
        EditLineCleanup();
        if (missing == nullptr)
            OS_LOG_DEBUG("dlopen failed...libedit.so");
        return;
    }
    std::string program = vtxfile::CfgValue(OS_CFG_TAG_APPLICATION);
    if (program.empty())
        program = "console";
    edit.peditline = table.pfnElInit(program.c_str(), stdin, stdout, stderr);
    if (edit.peditline == nullptr) {
        OS_LOG_ERROR("el_init failed...");
        EditLineCleanup();
        return;
    }
    table.pfnElSet(edit.peditline, EL_PROMPT, &PromptFunction);
    table.pfnElSet(edit.peditline, EL_EDITOR, "emacs");
    edit.phistory = table.pfnHistoryInit();
    if (edit.phistory == nullptr) {
        OS_LOG_ERROR("history_init failed...");
        EditLineCleanup();
        return;
    }
    // The history keeps 800 lines, and a line equal to the one just before it is not entered
    // again.
    table.pfnHistory(edit.phistory, &edit.histevent, H_SETSIZE, 800);
    table.pfnHistory(edit.phistory, &edit.histevent, H_SETUNIQUE, 1);
    // libedit reaches the history through this function pointer, so the history and the loaded
    // library must both outlive the editor's use of them.
    table.pfnElSet(edit.peditline, EL_HIST, table.pfnHistory, edit.phistory);
}

// The buffer always ends up terminated, and empty when there is no input. A line that was read
// keeps its line break if that fits.
void COsFileImpl::EditLineRead(const char* color, const char* prompt, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return;
    OsEditLineState& edit = m_posstate->editline;
    vtxfile::Copy(s_szPrompt, sizeof s_szPrompt, prompt != nullptr ? prompt : "");
    vtxfile::Copy(s_szColor, sizeof s_szColor, color != nullptr ? color : "");
    std::memset(buffer, 0, size);
    if (edit.peditline != nullptr) {
        int count = 0;
        const char* const line = edit.table.pfnElGets(edit.peditline, &count);
        // The count includes the line break, so a bare Enter gives 1 and is neither stored in the
        // history nor copied; the buffer stays empty.
        if (line != nullptr && count > 1) {
            edit.table.pfnHistory(edit.phistory, &edit.histevent, H_ENTER, line);
            // The line is cut to size - 1 beforehand, so that a long one arrives shortened and
            // leaves room for the terminator.
            vtxfile::Copy(buffer, size, std::string_view(line, strnlen(line, size_t(count))).substr(0, size - 1));
        }
        return;
    }
    printf("%s ", prompt != nullptr ? prompt : "");
    (void)fflush(stdout);
    // fgets takes an int, so a larger size is capped rather than turning negative.
    if (fgets(buffer, int(size > size_t(INT32_MAX) ? size_t(INT32_MAX) : size), stdin) == nullptr)
        buffer[0] = '\0';
    // A line from EditLinePush was never typed and so never shown by the terminal; it is printed
    // here once to make the console look as if it had been.
    if (m_posstate->blPushedLine) {
        (void)fputs(buffer, stdout);
        (void)fflush(stdout);
        m_posstate->blPushedLine = false;
    }
}

void COsFileImpl::EditLinePush(const char* text)
{
    if (text == nullptr)
        return;
    OsEditLineState& edit = m_posstate->editline;
    if (edit.peditline != nullptr) {
        edit.table.pfnElPush(edit.peditline, text);
        // The line break completes the pushed text, so that the next read returns without waiting
        // for Enter.
        edit.table.pfnElPush(edit.peditline, "\n");
        return;
    }
    (void)ungetc('\n', stdin);
    // Characters put back come out in reverse order, so the line break goes first and the text
    // follows from its end. For "ab" the order is line break, b, a, and the next read sees "ab"
    // and the line break. The cast matters for byte 0xFF, which as a signed char would equal EOF
    // and be refused.
    for (size_t i = strlen(text); i > 0; --i)
        (void)ungetc(static_cast<unsigned char>(text[i - 1]), stdin);
    m_posstate->blPushedLine = true;
}

void COsFileImpl::EditLineDisplay(const char* text)
{
    if (text != nullptr)
        (void)fputs(text, stdout);
    (void)fflush(stdout);
}

// Also called on a half-built state, so each handle and each function pointer is tested on its
// own. The order matters: the history and the editor are ended by functions inside the library, so
// the table is cleared and the library deleted only afterwards.
void COsFileImpl::EditLineCleanup()
{
    OsEditLineState& edit = m_posstate->editline;
    if (edit.phistory != nullptr && edit.table.pfnHistoryEnd != nullptr)
        edit.table.pfnHistoryEnd(edit.phistory);
    edit.phistory = nullptr;
    if (edit.peditline != nullptr && edit.table.pfnElEnd != nullptr)
        edit.table.pfnElEnd(edit.peditline);
    edit.peditline = nullptr;
    edit.table = {};
    OS_DELETE(edit.poslibrary);
}

EOSSTS COsFile::PressKey(EOSFILEKEY a_eosFileKey, bool, bool, bool)
{
    termios saved{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        // Without ICANON a single key arrives at once instead of after Enter, and without ECHO it
        // is not shown.
        raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    (void)getchar();
    // The saved settings are put back before the argument is judged, so the error return does not
    // leave the terminal raw. When standard input is no terminal, both changes are skipped and one
    // character is simply read.
    if (terminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (a_eosFileKey != OS_FILEKEY_ANY) {
        OS_LOG_ERROR("a_eosFileKey is bad...");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

namespace {

// The player command, settled once per process.
std::string PlayerCommand()
{
    static OsSpinWord s_lock{0};
    static std::string s_command;
    static bool s_blSettled = false;
    // Held until the result has been copied, so threads that arrive together see one finished
    // command.
    OsSpinGuard guard(s_lock);
    if (!s_blSettled) {
        // The configured command wins over the installed players. Its first character is the
        // separator, as in the two defaults below, and "%s" stands for the sound's name.
        s_command = vtxfile::CfgValue(OS_CFG_TAG_FORCEPLAYSOUND);
        if (s_command.empty()) {
            if (access("/usr/bin/esdplay", X_OK) == 0)
                s_command = "$/usr/bin/esdplay$%s";
            else if (access("/usr/bin/aplay", X_OK) == 0)
                s_command = "$/usr/bin/aplay$--quiet$%s";
        }
        // Set even when no player was found, so the empty answer is kept too; a configuration
        // changed later is not noticed.
        s_blSettled = true;
    }
    return s_command;
}

// Writes the whole file raw to the audio device; every failure is silent.
void PlayRaw(const char* path)
{
    char* content = nullptr;
    size_t length = 0;
    if (COsFile::ReadFile(path, &content, true, 0, &length, -1) != OS_STS_SUCCESS)
        return;
    if (FILE* const device = fopen("/dev/audio", "wb")) {
        if (fwrite(content, 1, length, device) != length)
            OS_LOG_DEBUG("fwrite sound failed...");
        (void)fclose(device);
    }
    vtxfile::TrackedFree(content, __FILE__, __LINE__);
}

// The raw audio file beside the named one (its extension replaced by ".au"), played on the audio device.
bool PlayRawSibling(const char* name)
{
    char raw[OS_FILE_PATH];
    if (COsFile::PathSet(raw, sizeof raw, name) != OS_STS_SUCCESS)
        return false;
    // The extension of the file's own name; a "." in a folder name is no extension.
    char* const dot = std::strrchr(raw, '.');
    const char* const slash = std::strrchr(raw, '/');
    // For "/snd/beep.wav" the result is "/snd/beep.au". In "/snd.d/beep" the dot comes before the
    // last slash, so the name is left as it is.
    if (dot != nullptr && (slash == nullptr || dot > slash)) {
        *dot = '\0';
        vtxfile::Append(raw, sizeof raw, ".au");
    }
    if (!COsFile::Exists(raw))
        return false;
    PlayRaw(raw);
    return true;
}

// The words of a player command whose first character is its separator.
std::vector<std::string> SplitCommand(const std::string& command)
{
    const char separator = command[0];
    std::vector<std::string> words;
    // Empty words are dropped: "$a$$b" gives "a" and "b". After the last word end is the command's
    // size, so start moves past it and the loop stops. The command must not be empty; Sound checks
    // that first.
    for (size_t start = 1; start <= command.size();) {
        size_t end = command.find(separator, start);
        if (end == std::string::npos)
            end = command.size();
        if (end > start)
            words.emplace_back(command.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// Puts the name in for every "%s"; false when a word grows too long.
bool InsertName(std::vector<std::string>& words, const char* name)
{
    for (std::string& word : words) {
        // The search goes on behind the inserted name. A name that itself holds "%s" would
        // otherwise be replaced again without end.
        for (size_t at = word.find("%s"); at != std::string::npos; at = word.find("%s", at + strlen(name))) {
            word.replace(at, 2, name);
        }
        if (word.size() >= OS_FILE_PATH)
            return false;
    }
    return true;
}

} // namespace

EOSSTS COsFileImpl::Sound(const char* name, uint32_t timeout)
{
    if (name == nullptr || *name == '\0') {
        OS_LOG_ERROR("a_szSoundName is NULL or empty...");
        return OS_STS_BADARG;
    }
    // Tried before the named file is looked for, so the ".au" file alone is enough.
    if (PlayRawSibling(name))
        return OS_STS_SUCCESS;
    if (!COsFile::Exists(name))
        return OS_STS_FILE_NOTFOUND;
    const std::string command = PlayerCommand();
    OS_LOG_DEBUG("Sound: <%s>", command.c_str());
    // A machine without a player is not an error; the sound is just not heard.
    if (command.empty())
        return OS_STS_SUCCESS;

    // Split first and only then put the name in, so that a name holding the separator stays one argument.
    std::vector<std::string> words = SplitCommand(command);
    if (words.empty())
        return OS_STS_SUCCESS;
    // Six words are the program and the five arguments that the array below can hold.
    if (words.size() > 6 || !InsertName(words, name)) {
        OS_LOG_ALWAYS("command overflow...");
        return OS_STS_FAIL;
    }
    // Made on the first sound that needs a player and kept in the shared state for later ones.
    if (m_posstate->posthreadSound == nullptr) {
        m_posstate->posthreadSound = OS_NEW(COsThread);
        if (m_posstate->posthreadSound == nullptr) {
            OS_LOG_ERROR("OsMemNew failed...");
            return OS_STS_FAIL;
        }
    }
    // Unused places stay null. The others point into words, which must therefore stay unchanged
    // until the player has been waited for.
    const char* argument[5] = {};
    for (size_t i = 1; i < words.size(); ++i)
        argument[i - 1] = words[i].c_str();
    COsThread& player = *m_posstate->posthreadSound;
    const char* const program = words[0].c_str();
    // From here on the caller gets success whatever happens to the player, even if it does not
    // start.
    if (player.Spawn(0, program, program, argument[0], argument[1], argument[2], argument[3], argument[4],
                     static_cast<const char*>(nullptr)) != OS_STS_SUCCESS)
        return OS_STS_SUCCESS;
    // A timeout of 0 selects 60000. The call blocks until the player ends or the time is up, and a
    // player still running then is stopped.
    if (player.SpawnWait(int32_t(timeout == 0 ? 60000u : timeout)) == OS_STS_TIMEOUT)
        player.SpawnStop(5000);
    return OS_STS_SUCCESS;
}
