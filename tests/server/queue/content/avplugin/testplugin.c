/* A scanner plug-in for the tests: a file holding "VIRUS-MARK" is a virus,
   a file named "engine-error" makes the scan fail. */
#include <dirent.h>
#include <stdio.h>
#include <string.h>

static char text[256];

static int Holds(const char* path, const char* needle) {
    char buffer[4096];
    FILE* f = fopen(path, "rb");
    if (!f)
        return 0;
    size_t n = fread(buffer, 1, sizeof buffer - 1, f);
    fclose(f);
    buffer[n] = '\0';
    return strstr(buffer, needle) != NULL;
}

int ScanDirectory(const char* folder) {
    DIR* dir = opendir(folder);
    if (!dir) {
        snprintf(text, sizeof text, "cannot open the folder");
        return -1;
    }
    int result = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        char path[1024];
        snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
        if (strcmp(entry->d_name, "engine-error") == 0) {
            snprintf(text, sizeof text, "engine broken");
            result = -1;
            break;
        }
        if (Holds(path, "VIRUS-MARK")) {
            snprintf(text, sizeof text, "Test.Mark found in %s", entry->d_name);
            result = 1;
            break;
        }
    }
    closedir(dir);
    return result;
}

void GetErrorString(char* buffer, int size) {
    snprintf(buffer, (size_t)size, "%s", text);
}
