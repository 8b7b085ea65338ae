/* The boundary between the softphone and a USB handset plug-in: plain C, so a plug-in built
 * with any compiler (or in C) loads, and no C++ object layout crosses the library boundary.
 *
 * A plug-in is a shared library that exports
 *     void QspGetUSBPhoneInterface(const QspUSBPhoneSink* sink, QspUSBPhoneDevice** device);
 * which sets *device to a new device object (or leaves it null when there is no handset). The
 * device stays valid until its Release; the sink stays valid until the device's Close returns
 * (a plug-in that calls the sink from threads of its own stops them in Close).
 *
 * Versioning: both records start with their size and QSP_USB_PHONE_ABI_VERSION. A device whose
 * version differs, or whose record is shorter than this header's, is released unused. New
 * operations are only ever added at the end, with a new version.
 *
 * Only libraries named by absolute path in the system's read-only settings store are loaded
 * (key "SOFTWARE\Dialbeck\Vantro\USBPhones", value name = handset name, text = path); the file
 * must be a regular file that no other user may write. */
#ifndef QSP_USB_PHONE_PLUGIN_H
#define QSP_USB_PHONE_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QSP_USB_PHONE_ABI_VERSION 1u
#define QSP_USB_PHONE_ENTRY_NAME "QspGetUSBPhoneInterface"

/* SetOption ids; the data block is handed back through the sink's FreeOptionData. */
#define QSP_USB_OPTION_MUTE 2000u                       /* one byte: 1 = muted */
#define QSP_USB_OPTION_CLICK_AFTER_OFF_HOOK_DIALS 2001u /* one byte: 1 = on */

/* NotifyEvent ids and their data. */
#define QSP_USB_EVENT_AUDIO_DEVICE 1000u /* int32_t*: device id for the next role (speaker, mic, ring) */
#define QSP_USB_EVENT_MUTE 1001u         /* uint8_t*: 1 = muted */
#define QSP_USB_EVENT_HANG_UP 1002u      /* no data */
#define QSP_USB_EVENT_DIAL 1003u         /* no data */
#define QSP_USB_EVENT_MENU 1004u         /* int32_t*: 0 up, 1 down, 2 escape, 3 return */
#define QSP_USB_EVENT_ALLOW_TONES 1005u  /* no data */
#define QSP_USB_EVENT_VIRTUAL_KEY 1008u  /* QspUSBPhoneVirtualKey* */
#define QSP_USB_EVENT_CALL 1009u         /* no data */

typedef struct QspUSBPhoneVirtualKey {
    uint8_t down; /* 1 = pressed, 0 = released */
    uint32_t key; /* virtual key code */
    uint32_t value;
} QspUSBPhoneVirtualKey;

/* A message of the module's hidden window, as the window procedure received it. */
typedef struct QspUSBPhoneMessage {
    uintptr_t window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    uint32_t time; /* always 0 */
    int32_t x;     /* always 0 */
    int32_t y;     /* always 0 */
} QspUSBPhoneMessage;

/* What the softphone offers the plug-in: every call passes `context` back. */
typedef struct QspUSBPhoneSink {
    uint32_t size;    /* sizeof(QspUSBPhoneSink) */
    uint32_t version; /* QSP_USB_PHONE_ABI_VERSION */
    void* context;
    void (*NotifyOnHook)(void* context);
    void (*NotifyOffHook)(void* context);
    void (*NotifyKey)(void* context, char key); /* '0'-'9', '*', '#' */
    /* The module answers every handled event with the device's EventDone(id, data). */
    void (*NotifyEvent)(void* context, uint32_t id, void* data);
    void (*FreeOptionData)(void* context, uint32_t id, void* data);
} QspUSBPhoneSink;

/* The plug-in's device: eleven operations, each taking the device first. Booleans are ints
 * (non-zero = true). */
typedef struct QspUSBPhoneDevice QspUSBPhoneDevice;
struct QspUSBPhoneDevice {
    uint32_t size;    /* sizeof(QspUSBPhoneDevice) */
    uint32_t version; /* QSP_USB_PHONE_ABI_VERSION */
    int (*Detect)(QspUSBPhoneDevice* self);
    void (*Release)(QspUSBPhoneDevice* self);              /* destroys the device */
    uint32_t (*GetTimerInterval)(QspUSBPhoneDevice* self); /* milliseconds */
    int32_t (*MapAudioDeviceID)(QspUSBPhoneDevice* self, int32_t configuredId);
    int (*Open)(QspUSBPhoneDevice* self, void* instance, uintptr_t window);
    void (*Close)(QspUSBPhoneDevice* self);
    /* *defaultProcessing is 1 on entry; leave it set to have the window's default answer used. */
    intptr_t (*HandleWindowMessage)(QspUSBPhoneDevice* self, const QspUSBPhoneMessage* message, int* defaultProcessing);
    void (*Poll)(QspUSBPhoneDevice* self);
    void (*SetRing)(QspUSBPhoneDevice* self, int ring);
    void (*SetOption)(QspUSBPhoneDevice* self, uint32_t id, void* data);
    void (*EventDone)(QspUSBPhoneDevice* self, uint32_t id, void* data);
    void* plugInData; /* the plug-in's own */
};

typedef void (*PFNQspGetUSBPhoneInterface)(const QspUSBPhoneSink* sink, QspUSBPhoneDevice** device);

#ifdef __cplusplus
}
#endif

#endif
