/* A C program over the installed C interface of the KEB library (keb/keb.h, libkeb):
 *   keb_tasks list ARCHIVE              every entry: its name (bytes that could drive a terminal
 *                                       shown as \xHH), a tab and its size
 *   keb_tasks extract ARCHIVE DIR [NAME...]
 *                                       extracts the entries that the NAMEs choose (all without one)
 *                                       below DIR, one line per entry
 *   keb_tasks pack ARCHIVE DIR          packs what DIR holds into a new ARCHIVE (names below DIR)
 * Built with `cc keb_tasks.c $(pkg-config --cflags --libs keb)`. Exit status: 0 all done, 1 some
 * entries refused or failed, 2 the run could not go on. */
#include <stdio.h>
#include <string.h>

#include "keb/keb.h"

/* Prints `size` bytes of a name, with control bytes and backslash-x sequences kept harmless. */
static void print_name(const char* name, size_t size) {
    size_t k;
    for (k = 0; k < size; ++k) {
        unsigned char c = (unsigned char)name[k];
        if (c < 0x20 || c == 0x7F) printf("\\x%02X", c);
        else putchar(c);
    }
}

static int report_failure(const char* what) {
    const char* message;
    const char* name;
    size_t name_size;
    keb_status status = keb_last_error(&message, &name, &name_size);
    const char* text;
    keb_status_text(status, &text);
    fprintf(stderr, "%s: %s", what, text);
    if (message[0] != '\0') fprintf(stderr, " (%s)", message);
    fputc('\n', stderr);
    return 2;
}

static int list(const char* path) {
    keb_archive* archive;
    keb_entry entry;
    keb_status status;
    if (keb_open(path, &archive) != KEB_OK) return report_failure(path);
    while ((status = keb_next_entry(archive, &entry)) == KEB_OK || status == KEB_NAME_TOO_LONG) {
        const char* name;
        size_t size;
        if (status == KEB_NAME_TOO_LONG) continue; /* no name to show; the walk goes on */
        keb_entry_name(archive, &name, &size);
        print_name(name, size);
        printf("\t%u\n", (unsigned)entry.size);
    }
    keb_close(archive);
    return status == KEB_END ? 0 : report_failure(path);
}

static int32_t print_event(const keb_event* event, void* user) {
    (void)user;
    switch (event->kind) {
        case KEB_EVENT_DONE: printf("extracted %s\n", event->shown_name); break;
        case KEB_EVENT_KEPT: printf("kept %s\n", event->shown_name); break;
        case KEB_EVENT_REFUSED:
        case KEB_EVENT_FAILED:
            printf("%s ", event->kind == KEB_EVENT_REFUSED ? "refused" : "failed");
            /* A name that could not be read is shown as its stored bytes. */
            if (event->name[0] != '\0' || event->stored_name_size == 0) printf("%s", event->shown_name);
            else print_name(event->stored_name, event->stored_name_size);
            printf(": %s\n", event->reason);
            break;
        case KEB_EVENT_NO_SPACE: printf("%s\n", event->reason); break;
        case KEB_EVENT_WALK_ENDED: printf("the directory ends early at entry %u\n", event->index + 1); break;
        default: break;
    }
    return 0; /* never cancel */
}

static int extract(const char* path, const char* directory, const char* const* names, int count) {
    keb_archive* archive;
    keb_extract_options options;
    keb_status status;
    if (keb_open(path, &archive) != KEB_OK) return report_failure(path);
    memset(&options, 0, sizeof options);
    options.names = names;
    options.name_count = (uint32_t)count;
    status = keb_extract(archive, directory, &options, print_event, NULL);
    keb_close(archive);
    if (status == KEB_OK) return 0;
    if (status == KEB_PROBLEMS) return 1;
    if (status == KEB_INVALID_ARGUMENT) {
        const char* name;
        size_t size;
        keb_last_error(NULL, &name, &size);
        printf("no entry matches ");
        print_name(name, size);
        printf("\n");
        return 1;
    }
    return report_failure(path);
}

static int32_t print_pack_event(const keb_pack_event* event, void* user) {
    (void)user;
    if (event->kind == KEB_PACK_ADDED) {
        printf("adding ");
        print_name(event->name, event->name_size);
        printf("\n");
    } else if (event->kind == KEB_PACK_REFUSED || event->kind == KEB_PACK_FAILED) {
        printf("problem with '");
        print_name(event->name, event->name_size);
        printf("': %s%s%s\n", event->text, event->message[0] != '\0' ? ": " : "", event->message);
    }
    return 0;
}

static int pack(const char* path, const char* directory) {
    const char* paths[] = {"."};
    keb_pack_options options;
    memset(&options, 0, sizeof options);
    options.directory = directory;
    if (keb_pack(path, paths, 1, &options, print_pack_event, NULL) != KEB_OK) return report_failure(path);
    printf("written %s\n", path);
    return 0;
}

int main(int argc, char** argv) {
    const char* version;
    keb_version(NULL, NULL, &version);
    if (argc == 3 && strcmp(argv[1], "list") == 0) return list(argv[2]);
    if (argc >= 4 && strcmp(argv[1], "extract") == 0)
        return extract(argv[2], argv[3], (const char* const*)(argv + 4), argc - 4);
    if (argc == 4 && strcmp(argv[1], "pack") == 0) return pack(argv[2], argv[3]);
    fprintf(stderr,
            "keb_tasks (KEB library %s)\n"
            "usage: keb_tasks list ARCHIVE\n"
            "       keb_tasks extract ARCHIVE DIR [NAME...]\n"
            "       keb_tasks pack ARCHIVE DIR\n",
            version);
    return 2;
}
