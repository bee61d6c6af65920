// Starts the runtime services in start-up order (command line, diagnostics
// options, debug output, memory tracking), runs the words given to it, and
// stops them in reverse order. Words besides the diagnostics options:
//   tag=X      the text that starts each line written
//   lines=N    writes N lines, each in several separate writes under one lock
//   leak=N     allocates N blocks of 16 bytes and never frees them
//   sleep=MS   waits before shutting down
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

static int32_t Number(const char *text) {
    int32_t value = 0;
    String_ToInt32(text, &value);
    return value;
}

static void RunWords(const char16_t *command_line) {
    char tag[64] = "X";
    int32_t count = 0;
    CommandLine_CountTokens(command_line, &count);
    for (int32_t i = 1; i < count; i++) {
        char16_t wide[256];
        char word[768];
        if (!CommandLine_GetToken(command_line, i, wide, 256))
            continue;
        String_WideToUtf8(word, wide, sizeof word);
        if (String_StartsWith(word, "tag=")) {
            String_CopyN(tag, word + 4, sizeof tag);
        } else if (String_StartsWith(word, "lines=")) {
            for (int32_t line = 0, n = Number(word + 6); line < n; line++) {
                char piece[32];
                DEBUG_LOCK();
                Debug_Write(piece, String_Format(piece, sizeof piece, "%s %04d ", tag, line));
                for (int k = 0; k < 8; k++)
                    Debug_Write(tag, String_Length(tag));
                Debug_Write("\n", 1);
                Debug_Unlock();
            }
        } else if (String_StartsWith(word, "leak=")) {
            for (int32_t block = 0, n = Number(word + 5); block < n; block++) {
                void *user = MEMORY_ALLOC(16);
                DEBUG_LOCK();
                Debug_Print("block 0X%08I64X\n", (unsigned long long)(uintptr_t)user);
            }
        } else if (String_StartsWith(word, "sleep=")) {
            Platform_Sleep((uint32_t)Number(word + 6));
        }
    }
}

int main(int argc, char **argv) {
    Platform_SetArguments(argc, argv);
    uint32_t flags = 0;
    const char16_t *command_line = nullptr;
    CommandLine_Get(&command_line);
    Debug_ParseOptions(&flags, command_line);
    Debug_Init(u"debug.log", flags);
    Memory_Init(1);
    RunWords(command_line);
    Memory_Shutdown();
    Debug_Shutdown();
    return 1;
}
