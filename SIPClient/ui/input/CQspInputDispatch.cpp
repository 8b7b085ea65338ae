#include "SIPClient/ui/input/CQspInputDispatch.h"

#include "SIPClient/ui/skin/CQspSkin.h"

CQspInputDispatch::CQspInputDispatch(CQspCallLines& lines, CQspSkin& skin, IQspUIHost& host, IQspUIElementSink& sink)
    : m_lines(lines), m_skin(skin), m_host(host), m_sink(sink) {}

CQspInputDispatch::~CQspInputDispatch() = default;

void CQspInputDispatch::OnKeyDown(uint32_t, uint32_t) {}
void CQspInputDispatch::OnKeyUp(uint32_t, uint32_t) {}
void CQspInputDispatch::OnChar(uint32_t) {}
bool CQspInputDispatch::OnLButtonDown(TQspPoint) { return false; }
void CQspInputDispatch::OnLButtonUp(TQspPoint) {}
void CQspInputDispatch::OnMouseMove(TQspPoint) {}
void CQspInputDispatch::PollPushToTalkKey() {}
void CQspInputDispatch::ShowRightMouseMenu(TQspPoint) {}
vplat::HWND CQspInputDispatch::CreateToolTipControl(vplat::HWND) { return 0; }
void CQspInputDispatch::SetElementToolTip(uint32_t, const char*) {}
void CQspInputDispatch::OnClipboardKey(uint32_t, uint32_t) {}
void CQspInputDispatch::CopyDialString() {}
bool CQspInputDispatch::PasteDialString() { return false; }
CLbString CQspInputDispatch::GetDialStringForCopy() const { return CLbString(); }
bool CQspInputDispatch::TypeText(const CLbString&) { return false; }
void CQspInputDispatch::ResetCharRepeatAll() {}
char CQspInputDispatch::LetterDigit(uint32_t) { return 0; }
