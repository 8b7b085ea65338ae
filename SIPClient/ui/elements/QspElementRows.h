#pragma once
// The elements of the main window, one row each: everything the program knows of an element
// apart from where it sits and its tool tip (those are settings: the skin's INI section of the
// element's name). A new element command is a row here and its handler.
//
// Each part of the program takes the columns it needs by expanding QSP_ELEMENT_ROWS with a
// macro of its own, so that the tokens of a column are only looked up where they mean something:
//
//   X(id, Name, section, latching, dialPad, (key1, mod1, key2, mod2),
//     (normal, pressed, normalMask, pressedMask, hotSpotMask), (paint, face, pressedFace, label, labelSize),
//     onPress, onRelease)
//
// - id: the element id, also its row; Name makes kQspElement<Name> (QspElementId.h).
// - section: the settings section and the element's name (null for the unused row).
// - latching: a press toggles; dialPad: the hot keys are characters.
// - keys: two hot keys with their modifiers (the skin's table, QspElementTable.cpp).
// - bitmaps: resource ids of the images, their masks and the hot-spot mask; 0 is none.
// - look: how the skin generator draws it (QspSkinGenerator.cpp): a painter, the faces of the
//   normal and pressed images, a label and the label's size.
// - onPress, onRelease: the handlers in CQspElementCommands (On<handler>) run when the element
//   is pressed (value 1) or released (any other value); None does nothing.
// clang-format off
#define QSP_ELEMENT_ROWS(X) \
    X( 0, Button0, "button0", false, true, ('0', 0, 0, 0), (166, 120, 0, 0, 410), (DialKey, Key, Accent, "", 0), DialPad, None) \
    X( 1, Button1, "button1", false, true, ('1', 0, 0, 0), (167, 106, 0, 0, 411), (DialKey, Key, Accent, "", 0), DialPad, None) \
    X( 2, Button2, "button2", false, true, ('2', 0, 0, 0), (168, 107, 0, 0, 412), (DialKey, Key, Accent, "", 0), DialPad, None) \
    X( 3, Button3, "button3", false, true, ('3', 0, 0, 0), (169, 108, 0, 0, 413), (DialKey, Key, Accent, "", 0), DialPad, None) \
    X( 4, Button4, "button4", false, true, ('4', 0, 0, 0), (170, 109, 0, 0, 414), (DialKey, Key, Accent, "", 0), DialPad, None) \
    X( 5, Button5, "button5", false, true, ('5', 0, 0, 0), (171, 110, 0, 0, 415), (DialKey, Key, Accent, "", 0), DialPad, None) \
    X( 6, Button6, "button6", false, true, ('6', 0, 0, 0), (172, 111, 0, 0, 416), (DialKey, Key, Accent, "", 0), DialPad, None) \
    X( 7, Button7, "button7", false, true, ('7', 0, 0, 0), (173, 112, 0, 0, 417), (DialKey, Key, Accent, "", 0), DialPad, None) \
    X( 8, Button8, "button8", false, true, ('8', 0, 0, 0), (174, 113, 0, 0, 418), (DialKey, Key, Accent, "", 0), DialPad, None) \
    X( 9, Button9, "button9", false, true, ('9', 0, 0, 0), (175, 114, 0, 0, 419), (DialKey, Key, Accent, "", 0), DialPad, None) \
    X(10, Star, "button_star", false, true, ('*', 0, 0, 0), (165, 128, 0, 0, 420), (DialKey, Key, Accent, "", 0), DialPad, None) \
    X(11, Hash, "button_hash", false, true, ('#', 0, 0, 0), (176, 104, 0, 0, 421), (DialKey, Key, Accent, "", 0), DialPad, None) \
    X(12, Line1, "line1", true, false, (F(1), 0, '1', C), (179, 121, 0, 0, 422), (LineKey, Key, Accent, "", 0), Line, Line) \
    X(13, Line2, "line2", true, false, (F(2), 0, '2', C), (178, 122, 0, 0, 423), (LineKey, Key, Accent, "", 0), Line, Line) \
    X(14, Line3, "line3", true, false, (F(3), 0, '3', C), (177, 123, 0, 0, 424), (LineKey, Key, Accent, "", 0), Line, Line) \
    X(15, Line4, "line4", true, false, (F(4), 0, '4', C), (195, 196, 0, 0, 425), (LineKey, Key, Accent, "", 0), Line, Line) \
    X(16, Line5, "line5", true, false, (F(5), 0, '5', C), (197, 198, 0, 0, 426), (LineKey, Key, Accent, "", 0), Line, Line) \
    X(17, Line6, "line6", true, false, (F(6), 0, '6', C), (199, 200, 0, 0, 427), (LineKey, Key, Accent, "", 0), Line, Line) \
    X(18, Mute, "mute", true, false, (F(11), 0, 'U', C), (180, 125, 0, 0, 428), (Labelled, Key, Danger, "MUTE", 11), Mute, Mute) \
    X(19, Transfer, "transfer", false, false, ('T', C, 0, 0), (182, 105, 0, 0, 429), (Labelled, Key, Accent, "XFER", 11), Transfer, None) \
    X(20, Conference, "conference", true, false, ('N', C, 0, 0), (181, 161, 0, 0, 430), (Labelled, Key, Accent, "CONF", 11), Conference, Conference) \
    X(21, MenuAddress, "address", true, false, ('B', C, 0, 0), (275, 274, 0, 0, 431), (Labelled, Key, Accent, "BOOK", 11), MenuOrAddress, MenuOrAddress) \
    X(22, Menu, "menu", true, false, ('M', C, 0, 0), (241, 230, 0, 0, 432), (Labelled, Key, Accent, "MENU", 11), MenuOrAddress, MenuOrAddress) \
    X(23, Dial, "dial", false, false, (kEnter, 0, 0, 0), (228, 141, 0, 0, 433), (CallKey, Key, Accent, "CALL", 0), Dial, None) \
    X(24, Hangup, "hangup", false, false, ('H', C, 0, 0), (229, 143, 0, 0, 434), (CallKey, Key, Accent, "END", 0), HangUp, None) \
    X(25, Call, "call", false, false, (0, 0, 0, 0), (0, 0, 0, 0, 0), (None, Key, Accent, "", 0), Dial, None) \
    X(26, Question, "question", false, false, (F(1), C, 0, 0), (190, 160, 0, 0, 435), (TitleKey, Key, Accent, "", 0), Question, None) \
    X(27, Minimize, "minimize", false, false, (F(23), 0, 0, 0), (189, 124, 0, 0, 436), (TitleKey, Key, Accent, "", 0), Minimize, None) \
    X(28, Restore, "restore", false, false, (F(23), C, 0, 0), (0, 0, 0, 0, 0), (None, Key, Accent, "", 0), Restore, None) \
    X(29, Close, "close", false, false, (0, 0, 0, 0), (188, 116, 0, 0, 437), (TitleKey, Key, Accent, "", 0), Close, None) \
    X(30, Clear, "clear", false, false, (kBack, 0, 0, 0), (184, 145, 0, 0, 438), (Labelled, Key, Accent, "CLEAR", 11), Backspace, None) \
    X(31, Tab, "tab", false, false, (kTab, 0, 0, 0), (0, 0, 0, 0, 0), (None, Key, Accent, "", 0), AcceptCompletion, None) \
    X(32, Settings, "settings", false, false, (F(8), 0, '8', C), (0, 0, 0, 0, 0), (None, Key, Accent, "", 0), Settings, None) \
    X(33, Diagnostics, "diagnostics_button", false, false, (F(9), 0, '9', C), (0, 0, 0, 0, 0), (None, Key, Accent, "", 0), Diagnostics, None) \
    X(34, AudioDevice, "audio_device", false, false, (F(7), 0, '7', C), (0, 0, 0, 0, 0), (None, Key, Accent, "", 0), AudioTuning, None) \
    X(35, Hyperlink, "hyperlink", false, false, (0, 0, 0, 0), (185, 186, 0, 0, 439), (Link, Key, Accent, "Dialbeck Vantro", 0), Link, None) \
    X(36, Logo, "logo", false, false, (0, 0, 0, 0), (335, 334, 0, 0, 440), (Logo, Key, Accent, "VANTRO", 0), Link, None) \
    X(37, PushToTalk, "push_to_talk", false, false, (F(12), 0, 'K', C), (0, 0, 0, 0, 0), (None, Key, Accent, "", 0), PushToTalk, PushToTalk) \
    X(38, Microphone, "microphone_button", false, false, (0, 0, 0, 0), (187, 183, 0, 0, 441), (MicKey, Key, Accent, "", 0), ToggleMeters, None) \
    X(39, Dnd, "dnd_button", true, false, ('D', C, 0, 0), (163, 162, 346, 347, 442), (Labelled, Key, Amber, "DND", 11), Toggle, Toggle) \
    X(40, Secure, "secure_button", false, false, (0, 0, 0, 0), (209, 260, 0, 0, 443), (Padlock, Key, Accent, "", 0), None, None) \
    X(41, AutoAnswer, "auto_answer_button", true, false, ('A', C, 0, 0), (210, 204, 340, 341, 444), (Labelled, Key, Teal, "AUTO|ANSWER", 11), Toggle, Toggle) \
    X(42, AutoConference, "auto_conference_button", true, false, ('F', C, 0, 0), (206, 207, 343, 344, 445), (Labelled, Key, Teal, "AUTO|CONF", 11), Toggle, Toggle) \
    X(43, Ignore, "ignore_button", false, false, ('I', C, 0, 0), (194, 192, 361, 362, 446), (Labelled, Lcd, LcdOn, "IGNORE", 11), IgnoreOrVoiceMail, None) \
    X(44, SendToVoiceMail, "send_to_voice_mail_button", false, false, ('S', C, 0, 0), (193, 191, 368, 369, 447), (Labelled, Lcd, LcdOn, "VOICE MAIL", 10), IgnoreOrVoiceMail, None) \
    X(45, G711u, "g711u_button", true, false, (0, 0, 0, 0), (150, 151, 353, 354, 448), (Codec, Key, Accent, "G.711u", 0), Codec, Codec) \
    X(46, G711a, "g711a_button", true, false, (0, 0, 0, 0), (147, 148, 350, 351, 449), (Codec, Key, Accent, "G.711a", 0), Codec, Codec) \
    X(47, G723, "g723_button", true, false, (0, 0, 0, 0), (153, 154, 356, 357, 450), (Codec, Key, Accent, "G.723", 0), Codec, Codec) \
    X(48, G729, "g729_button", true, false, (0, 0, 0, 0), (376, 377, 379, 380, 451), (Codec, Key, Accent, "G.729", 0), Codec, Codec) \
    X(49, Speex, "speex_button", true, false, (0, 0, 0, 0), (215, 211, 371, 372, 452), (Codec, Key, Accent, "SPEEX", 0), Codec, Codec) \
    X(50, Ilbc, "ilbc_button", true, false, (0, 0, 0, 0), (212, 213, 364, 365, 453), (Codec, Key, Accent, "iLBC", 0), Codec, Codec) \
    X(51, Gsm, "gsm_button", true, false, (0, 0, 0, 0), (156, 157, 360, 359, 454), (Codec, Key, Accent, "GSM", 0), Codec, Codec) \
    X(52, Evrc, "evrc_button", true, false, (0, 0, 0, 0), (473, 474, 477, 476, 478), (Codec, Key, Accent, "EVRC", 0), Codec, Codec) \
    X(53, Keyboard, "keyboard_button", true, false, (0, 0, 0, 0), (158, 146, 367, 366, 455), (Labelled, Lcd, LcdOn, "KB", 11), None, None) \
    X(54, Redial, "redial_button", false, false, ('R', C, 0, 0), (406, 408, 407, 409, 456), (Labelled, Key, Accent, "REDIAL", 11), Redial, None) \
    X(55, Unused, nullptr, false, false, (0, 0, 0, 0), (0, 0, 0, 0, 0), (None, Key, Accent, "", 0), None, None) \
    X(56, Hyperlink2, "hyperlink_2", false, false, (0, 0, 0, 0), (0, 0, 0, 0, 0), (None, Key, Accent, "", 0), Link, None) \
    X(57, Exit, "exit", false, false, (0, 0, 0, 0), (0, 0, 0, 0, 0), (None, Key, Accent, "", 0), Exit, None) \
    X(58, SmsUnread, "sms_unread", false, false, (0, 0, 0, 0), (590, 590, 595, 595, 0), (StatusIcon, Key, Accent, "", 0), None, None) \
    X(59, SmsComing, "sms_coming", false, false, (0, 0, 0, 0), (591, 591, 596, 596, 0), (StatusIcon, Key, Accent, "", 0), None, None) \
    X(60, SmsVoice, "sms_voice", false, false, (0, 0, 0, 0), (592, 592, 597, 597, 0), (StatusIcon, Key, Accent, "", 0), None, None) \
    X(61, SmsFax, "sms_fax", false, false, (0, 0, 0, 0), (593, 593, 598, 598, 0), (StatusIcon, Key, Accent, "", 0), None, None) \
    X(62, SmsEmail, "sms_email", false, false, (0, 0, 0, 0), (594, 594, 599, 599, 0), (StatusIcon, Key, Accent, "", 0), None, None) \
    X(63, Mwi, "mwi", false, false, (0, 0, 0, 0), (481, 481, 482, 482, 0), (StatusIcon, Key, Accent, "", 0), OtherWindows, OtherWindows)
// clang-format on
