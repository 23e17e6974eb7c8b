// Kept by hand, one row per language; each text must match the product letter for letter.
#include "words.hpp"

namespace tessinst {

namespace {

struct buttonWordsRowEntry {
  uint16_t langid;
  buttonWordsRow row;
};

const buttonWordsRowEntry kButtonRows[] = {
    {1, {"إلغاء", "إغلاق"}},          // Arabic
    {2, {"Отказ", "Затваряне"}},      // Bulgarian
    {3, {"Cancel·la", "Tanca"}},      // Catalan
    {4, {"取消", "关闭"}},            // Chinese
    {5, {"Zrušit", "Zavřít"}},        // Czech
    {6, {"Annuller", "Luk"}},         // Danish
    {7, {"Abbrechen", "Schließen"}},  // German
    {8, {"Ακύρωση", "Κλείσιμο"}},     // Greek
    {10, {"Cancelar", "Cerrar"}},     // Spanish
    {11, {"Peruuta", "Sulje"}},       // Finnish
    {12, {"Annuler", "Fermer"}},      // French
    {13, {"ביטול", "סגירה"}},         // Hebrew
    {14, {"Mégse", "Bezárás"}},       // Hungarian
    {16, {"Annulla", "Chiudi"}},      // Italian
    {17, {"キャンセル", "閉じる"}},   // Japanese
    {18, {"취소", "닫기"}},           // Korean
    {19, {"Annuleren", "Sluiten"}},   // Dutch
    {20, {"Avbryt", "Lukk"}},         // Norwegian
    {21, {"Anuluj", "Zamknij"}},      // Polish
    {22, {"Cancelar", "Fechar"}},     // Portuguese
    {24, {"Anulează", "Închide"}},    // Romanian
    {25, {"Отмена", "Закрыть"}},      // Russian
    {26, {"Odustani", "Zatvori"}},    // Croatian
    {27, {"Zrušiť", "Zavrieť"}},      // Slovak
    {29, {"Avbryt", "Stäng"}},        // Swedish
    {30, {"ยกเลิก", "ปิด"}},            // Thai
    {31, {"İptal", "Kapat"}},         // Turkish
    {33, {"Batal", "Tutup"}},         // Indonesian
    {34, {"Скасувати", "Закрити"}},   // Ukrainian
    {36, {"Prekliči", "Zapri"}},      // Slovenian
    {39, {"Atšaukti", "Užverti"}},    // Lithuanian
    {41, {"لغو", "بستن"}},            // Persian
    {42, {"Hủy", "Đóng"}},            // Vietnamese
    {10266, {"Откажи", "Затвори"}},   // Serbian (Cyrillic, Serbia)
    {3098, {"Откажи", "Затвори"}},    // Serbian (Cyrillic, Serbia and Montenegro)
    {9242, {"Otkaži", "Zatvori"}},    // Serbian (Latin, Serbia)
    {2074, {"Otkaži", "Zatvori"}},    // Serbian (Latin, Serbia and Montenegro)
    {1028, {"取消", "關閉"}},         // Chinese (Taiwan)
    {3076, {"取消", "關閉"}},         // Chinese (Hong Kong SAR)
    {5124, {"取消", "關閉"}},         // Chinese (Macao SAR)
};

}  // namespace

const buttonWordsRow* buttonWords(uint16_t langid) {
  for (const auto& e : kButtonRows) {
    if (e.langid == langid) return &e.row;
  }
  return nullptr;
}

}  // namespace tessinst
