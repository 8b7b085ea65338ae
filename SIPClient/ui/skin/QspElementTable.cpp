#include "SIPClient/ui/skin/QspElementTable.h"

namespace {
// Virtual keys by their Windows values (the table must not need the platform headers).
constexpr uint32_t F(uint32_t n) { return 0x70 + n - 1; }
constexpr uint32_t kEnter = 0x0D, kBack = 0x08, kTab = 0x09;
constexpr uint32_t kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28;
constexpr uint32_t C = kQspModCtrl;
}  // namespace

const STQspElementRow g_QspElementTable[kQspElementCount] = {
    // id, name, latching, dial pad, key 1, mod, key 2, mod, normal, pressed, n mask, p mask, hot spot
    {0, "button0", false, true, '0', 0, 0, 0, 166, 120, 0, 0, 410},
    {1, "button1", false, true, '1', 0, 0, 0, 167, 106, 0, 0, 411},
    {2, "button2", false, true, '2', 0, 0, 0, 168, 107, 0, 0, 412},
    {3, "button3", false, true, '3', 0, 0, 0, 169, 108, 0, 0, 413},
    {4, "button4", false, true, '4', 0, 0, 0, 170, 109, 0, 0, 414},
    {5, "button5", false, true, '5', 0, 0, 0, 171, 110, 0, 0, 415},
    {6, "button6", false, true, '6', 0, 0, 0, 172, 111, 0, 0, 416},
    {7, "button7", false, true, '7', 0, 0, 0, 173, 112, 0, 0, 417},
    {8, "button8", false, true, '8', 0, 0, 0, 174, 113, 0, 0, 418},
    {9, "button9", false, true, '9', 0, 0, 0, 175, 114, 0, 0, 419},
    {10, "button_star", false, true, '*', 0, 0, 0, 165, 128, 0, 0, 420},
    {11, "button_hash", false, true, '#', 0, 0, 0, 176, 104, 0, 0, 421},
    {12, "line1", true, false, F(1), 0, '1', C, 179, 121, 0, 0, 422},
    {13, "line2", true, false, F(2), 0, '2', C, 178, 122, 0, 0, 423},
    {14, "line3", true, false, F(3), 0, '3', C, 177, 123, 0, 0, 424},
    {15, "line4", true, false, F(4), 0, '4', C, 195, 196, 0, 0, 425},
    {16, "line5", true, false, F(5), 0, '5', C, 197, 198, 0, 0, 426},
    {17, "line6", true, false, F(6), 0, '6', C, 199, 200, 0, 0, 427},
    {18, "mute", true, false, F(11), 0, 'U', C, 180, 125, 0, 0, 428},
    {19, "transfer", false, false, 'T', C, 0, 0, 182, 105, 0, 0, 429},
    {20, "conference", true, false, 'N', C, 0, 0, 181, 161, 0, 0, 430},
    {21, "address", true, false, 'B', C, 0, 0, 275, 274, 0, 0, 431},
    {22, "menu", true, false, 'M', C, 0, 0, 241, 230, 0, 0, 432},
    {23, "dial", false, false, kEnter, 0, 0, 0, 228, 141, 0, 0, 433},
    {24, "hangup", false, false, 'H', C, 0, 0, 229, 143, 0, 0, 434},
    {25, "call", false, false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {26, "question", false, false, F(1), C, 0, 0, 190, 160, 0, 0, 435},
    {27, "minimize", false, false, F(23), 0, 0, 0, 189, 124, 0, 0, 436},
    {28, "restore", false, false, F(23), C, 0, 0, 0, 0, 0, 0, 0},
    {29, "close", false, false, 0, 0, 0, 0, 188, 116, 0, 0, 437},
    {30, "clear", false, false, kBack, 0, 0, 0, 184, 145, 0, 0, 438},
    {31, "tab", false, false, kTab, 0, 0, 0, 0, 0, 0, 0, 0},
    {32, "settings", false, false, F(8), 0, '8', C, 0, 0, 0, 0, 0},
    {33, "diagnostics_button", false, false, F(9), 0, '9', C, 0, 0, 0, 0, 0},
    {34, "audio_device", false, false, F(7), 0, '7', C, 0, 0, 0, 0, 0},
    {35, "hyperlink", false, false, 0, 0, 0, 0, 185, 186, 0, 0, 439},
    {36, "logo", false, false, 0, 0, 0, 0, 335, 334, 0, 0, 440},
    {37, "push_to_talk", false, false, F(12), 0, 'K', C, 0, 0, 0, 0, 0},
    {38, "microphone_button", false, false, 0, 0, 0, 0, 187, 183, 0, 0, 441},
    {39, "dnd_button", true, false, 'D', C, 0, 0, 163, 162, 346, 347, 442},
    {40, "secure_button", false, false, 0, 0, 0, 0, 209, 260, 0, 0, 443},
    {41, "auto_answer_button", true, false, 'A', C, 0, 0, 210, 204, 340, 341, 444},
    {42, "auto_conference_button", true, false, 'F', C, 0, 0, 206, 207, 343, 344, 445},
    {43, "ignore_button", false, false, 'I', C, 0, 0, 194, 192, 361, 362, 446},
    {44, "send_to_voice_mail_button", false, false, 'S', C, 0, 0, 193, 191, 368, 369, 447},
    {45, "g711u_button", true, false, 0, 0, 0, 0, 150, 151, 353, 354, 448},
    {46, "g711a_button", true, false, 0, 0, 0, 0, 147, 148, 350, 351, 449},
    {47, "g723_button", true, false, 0, 0, 0, 0, 153, 154, 356, 357, 450},
    {48, "g729_button", true, false, 0, 0, 0, 0, 376, 377, 379, 380, 451},
    {49, "speex_button", true, false, 0, 0, 0, 0, 215, 211, 371, 372, 452},
    {50, "ilbc_button", true, false, 0, 0, 0, 0, 212, 213, 364, 365, 453},
    {51, "gsm_button", true, false, 0, 0, 0, 0, 156, 157, 360, 359, 454},
    {52, "evrc_button", true, false, 0, 0, 0, 0, 473, 474, 477, 476, 478},
    {53, "keyboard_button", true, false, 0, 0, 0, 0, 158, 146, 367, 366, 455},
    {54, "redial_button", false, false, 'R', C, 0, 0, 406, 408, 407, 409, 456},
    {55, nullptr, false, false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {56, "hyperlink_2", false, false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {57, "exit", false, false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {58, "sms_unread", false, false, 0, 0, 0, 0, 590, 590, 595, 595, 0},
    {59, "sms_coming", false, false, 0, 0, 0, 0, 591, 591, 596, 596, 0},
    {60, "sms_voice", false, false, 0, 0, 0, 0, 592, 592, 597, 597, 0},
    {61, "sms_fax", false, false, 0, 0, 0, 0, 593, 593, 598, 598, 0},
    {62, "sms_email", false, false, 0, 0, 0, 0, 594, 594, 599, 599, 0},
    {63, "mwi", false, false, 0, 0, 0, 0, 481, 481, 482, 482, 0},
};

const STQspSliderRecord g_QspSliderRecords[4] = {
    {100, "microphone_area", "microphone_knob", false, kRight, false, kLeft, 272, 0, 1, 200, false},
    {101, "speaker_area", "speaker_knob", false, kUp, false, kDown, 273, 0, 1, 200, false},
    {102, "microphone_meter_area", "microphone_meter_triangle", false, 0, false, 0, 137, 0, 0, 7000, true},
    {103, "speaker_meter_area", "speaker_meter_triangle", false, 0, false, 0, 0, 0, 0, 7000, true},
};

const STQspLedRecord g_QspLedRecords[20] = {
    {251, 0, "microphone_led_1"}, {252, 0, "microphone_led_2"}, {253, 0, "microphone_led_3"},
    {254, 0, "microphone_led_4"}, {255, 0, "microphone_led_5"}, {256, 0, "microphone_led_6"},
    {257, 0, "microphone_led_7"}, {258, 0, "microphone_led_8"}, {259, 0, "microphone_led_9"},
    {250, 0, "microphone_led_10"}, {262, 0, "speaker_led_1"},  {263, 0, "speaker_led_2"},
    {264, 0, "speaker_led_3"},     {265, 0, "speaker_led_4"},  {266, 0, "speaker_led_5"},
    {267, 0, "speaker_led_6"},     {268, 0, "speaker_led_7"},  {269, 0, "speaker_led_8"},
    {270, 0, "speaker_led_9"},     {271, 0, "speaker_led_10"},
};

const STQspImageSet g_QspAlternativeImageSets[] = {
    // Lines 1-6, set 1: their own normal images, the pressed images of set 0.
    {12, 1, 276, 121, 0, 0},
    {13, 1, 277, 122, 0, 0},
    {14, 1, 278, 123, 0, 0},
    {15, 1, 279, 196, 0, 0},
    {16, 1, 280, 198, 0, 0},
    {17, 1, 281, 200, 0, 0},
    {23, 1, 140, 141, 0, 0},
    {23, 2, 144, 139, 0, 0},
    {24, 1, 142, 143, 0, 0},
    {40, 1, 298, 299, 0, 0},
    {40, 2, 203, 261, 0, 0},
    {39, 1, 162, 164, 347, 348},
    {41, 1, 204, 205, 341, 342},
    {42, 1, 207, 208, 344, 345},
    {45, 1, 149, 149, 352, 352},
    {46, 1, 159, 159, 349, 349},
    {47, 1, 152, 152, 355, 355},
    {48, 1, 375, 375, 378, 378},
    {49, 1, 214, 214, 370, 370},
    {50, 1, 216, 216, 363, 363},
    {51, 1, 155, 155, 358, 358},
    {52, 1, 472, 472, 475, 475},
};
const uint32_t g_QspAlternativeImageSetCount = sizeof(g_QspAlternativeImageSets) / sizeof(g_QspAlternativeImageSets[0]);
