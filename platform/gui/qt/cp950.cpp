// Code page 950 as ICU (Qt's converter on Debian) has it: "windows-950" is
// Microsoft's Big5; ICU's "CP950" is IBM's table, not the one Windows uses.

#include "platform/notefile.h"

#include <QStringDecoder>
#include <QStringList>

void notefile::FillCp950(Cp950Pairs& table) {
    // Every pair in one pass, each followed by a line break: a pair that
    // stands for one character decodes to exactly one code unit before its
    // break.
    QByteArray all;
    all.reserve(Cp950Pairs::kLeads * Cp950Pairs::kTrails * 3);
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail > 0x7E && trail < 0xA1) continue;
            all += char(lead);
            all += char(trail);
            all += '\n';
        }
    QStringDecoder decoder("windows-950", QStringConverter::Flag::Stateless);
    const QString text = decoder.isValid() ? decoder.decode(all) : QString();
    const QStringList pieces = text.split(u'\n');
    int k = 0;
    for (int lead = 0; lead < Cp950Pairs::kLeads; ++lead)
        for (int t = 0; t < Cp950Pairs::kTrails; ++t, ++k) {
            const QString piece = k < pieces.size() ? pieces[k] : QString();
            const bool one = piece.size() == 1 && piece[0] != QChar(QChar::ReplacementCharacter);
            table.pair[lead][t] = one ? piece[0].unicode() : 0;
        }
}
