#pragma once
// The composer's text rules: transliteration, counting and splitting.
