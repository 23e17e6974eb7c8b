// Kept by hand, one row per language; each text must match the product letter for letter.
#include "words.hpp"

namespace tessinst {

namespace {

struct moreWordsRowEntry {
  uint16_t langid;
  moreWordsRow row;
};

const moreWordsRowEntry kMoreRows[] = {
    {1,
     {"تثبيت", "إلغاء التثبيت", "اختيار مجلد…", "فتح التطبيق", "اكتمل.",
      "يرجى الانتظار…"}},  // Arabic
    {2,
     {"Инсталиране", "Деинсталиране", "Избор на папка…", "Отваряне на приложението", "Готово.",
      "Моля, изчакайте…"}},  // Bulgarian
    {3,
     {"Instal·la", "Desinstal·la", "Tria una carpeta…", "Obre l’aplicació", "Completat.",
      "Espereu…"}},  // Catalan
    {5,
     {"Nainstalovat", "Odinstalovat", "Vybrat složku…", "Otevřít aplikaci", "Dokončeno.",
      "Čekejte prosím…"}},  // Czech
    {6,
     {"Installer", "Afinstaller", "Vælg mappe…", "Åbn app", "Fuldført.",
      "Vent venligst…"}},  // Danish
    {8,
     {"Εγκατάσταση", "Απεγκατάσταση", "Επιλογή φακέλου…", "Άνοιγμα εφαρμογής", "Ολοκληρώθηκε.",
      "Περιμένετε…"}},  // Greek
    {41,
     {"نصب", "حذف نصب", "انتخاب پوشه…", "باز کردن برنامه", "انجام شد.",
      "لطفاً صبر کنید…"}},  // Persian
    {11,
     {"Asenna", "Poista asennus", "Valitse kansio…", "Avaa sovellus", "Valmis.",
      "Odota…"}},  // Finnish
    {13,
     {"התקנה", "הסרת התקנה", "בחירת תיקייה…", "פתיחת היישום", "הושלם.", "נא להמתין…"}},  // Hebrew
    {26,
     {"Instaliraj", "Deinstaliraj", "Odaberi mapu…", "Otvori aplikaciju", "Dovršeno.",
      "Pričekajte…"}},  // Croatian
    {14,
     {"Telepítés", "Eltávolítás", "Mappa kiválasztása…", "Alkalmazás megnyitása", "Kész.",
      "Kis türelmet…"}},  // Hungarian
    {33,
     {"Instal", "Hapus instalasi", "Pilih folder…", "Buka aplikasi", "Selesai.",
      "Harap tunggu…"}},  // Indonesian
    {39,
     {"Įdiegti", "Pašalinti", "Pasirinkti aplanką…", "Atverti programą", "Baigta.",
      "Palaukite…"}},  // Lithuanian
    {19,
     {"Installeren", "Verwijderen", "Map kiezen…", "App openen", "Voltooid.",
      "Even geduld…"}},  // Dutch
    {20,
     {"Installer", "Avinstaller", "Velg mappe…", "Åpne app", "Fullført.",
      "Vent litt…"}},  // Norwegian
    {21,
     {"Zainstaluj", "Odinstaluj", "Wybierz folder…", "Otwórz aplikację", "Ukończono.",
      "Czekaj…"}},  // Polish
    {24,
     {"Instalează", "Dezinstalează", "Alege dosarul…", "Deschide aplicația", "Finalizat.",
      "Așteptați…"}},  // Romanian
    {27,
     {"Nainštalovať", "Odinštalovať", "Vybrať priečinok…", "Otvoriť aplikáciu", "Dokončené.",
      "Čakajte…"}},  // Slovak
    {36,
     {"Namesti", "Odstrani", "Izberi mapo…", "Odpri aplikacijo", "Dokončano.",
      "Počakajte…"}},  // Slovenian
    {10266,
     {"Инсталирај", "Деинсталирај", "Изабери фасциклу…", "Отвори апликацију", "Завршено.",
      "Сачекајте…"}},  // Serbian (Cyrillic, Serbia)
    {3098,
     {"Инсталирај", "Деинсталирај", "Изабери фасциклу…", "Отвори апликацију", "Завршено.",
      "Сачекајте…"}},  // Serbian (Cyrillic, Serbia and Montenegro)
    {9242,
     {"Instaliraj", "Deinstaliraj", "Izaberi fasciklu…", "Otvori aplikaciju", "Završeno.",
      "Sačekajte…"}},  // Serbian (Latin, Serbia)
    {2074,
     {"Instaliraj", "Deinstaliraj", "Izaberi fasciklu…", "Otvori aplikaciju", "Završeno.",
      "Sačekajte…"}},  // Serbian (Latin, Serbia and Montenegro)
    {29, {"Installera", "Avinstallera", "Välj mapp…", "Öppna app", "Klart.", "Vänta…"}},  // Swedish
    {30, {"ติดตั้ง", "ถอนการติดตั้ง", "เลือกโฟลเดอร์…", "เปิดแอป", "เสร็จสิ้น", "โปรดรอ…"}},          // Thai
    {31,
     {"Yükle", "Kaldır", "Klasör seç…", "Uygulamayı aç", "Tamamlandı.",
      "Lütfen bekleyin…"}},  // Turkish
    {34,
     {"Встановити", "Видалити", "Вибрати папку…", "Відкрити застосунок", "Завершено.",
      "Зачекайте…"}},  // Ukrainian
    {42,
     {"Cài đặt", "Gỡ cài đặt", "Chọn thư mục…", "Mở ứng dụng", "Hoàn tất.",
      "Vui lòng đợi…"}},  // Vietnamese
};

}  // namespace

const moreWordsRow* moreWords(uint16_t langid) {
  for (const auto& e : kMoreRows) {
    if (e.langid == langid) return &e.row;
  }
  return nullptr;
}

}  // namespace tessinst
