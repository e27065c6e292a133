#pragma once

#include <QString>

#include <string>

// The caption object that the caption server answers and the relay publisher posts:
// {"text": "..."} with one blank after the colon and every non-ASCII character written as
// a \uXXXX escape (a surrogate pair beyond U+FFFF), so the body is plain ASCII.
std::string caption_object_json(const QString& text);
