/*
 * Builds AutomationError, keeping the wide text and a UTF-8 copy that what() returns.
 */
#include "export/excel_automation.h"

#include <utility>

#include "platform/text_encoding.h"

namespace karvelo::exports::excel {

// narrow_ converts text_, not the moved-from text; text_ is declared first, so it is already set.
AutomationError::AutomationError(std::wstring text, AutomationFailure failure)
    : text_(std::move(text)), narrow_(platform::WideToUtf8(text_)), failure_(failure) {}

}  // namespace karvelo::exports::excel
