#pragma once

#include <QString>

// Whether the catalogue's language with translation code `code` ("de", "pt-PT") is written in
// Latin letters: what a caption channel limited to them (OBS stream captions) can carry.
bool written_in_latin_letters(const QString& code);
