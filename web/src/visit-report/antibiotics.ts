// The antibiotics the drug timeline recognises by brand name, with the hospital stock codes kept
// beside each row (nothing reads the codes yet; they travel with the table).

export interface AntibioticRow {
  generic: string;
  /** Matched case-insensitively anywhere in the drug name. */
  brands: readonly string[];
  /** Matched only as whole words. */
  wholeWords?: readonly string[];
  stockCodes: readonly string[];
}

export const ANTIBIOTICS: readonly AntibioticRow[] = [
  {
    generic: "Seftriakson",
    brands: ["ARMASEFT", "CEPHAXON", "DESEFİN", "EQİCEFT"],
    wholeWords: ["İESEF"],
    stockCodes: ["210517", "163169"],
  },
  { generic: "Sefazolin", brands: ["İESPOR"], stockCodes: ["177756"] },
  { generic: "Sefotaksim", brands: ["SEFOTAK", "BETAKSIM", "EQITAX"], stockCodes: ["212600"] },
  { generic: "Seftazidim/Avibaktam", brands: ["ZAVICEFTA"], stockCodes: ["189066"] },
  { generic: "Ampisilin", brands: ["PENBİSİN"], stockCodes: ["87675", "75167"] },
  {
    generic: "Ampisilin/Sulbaktam",
    brands: ["ALFASİD", "DEVASİD", "SULCID", "SULCİD"],
    stockCodes: ["194925", "143290", "162979", "187460"],
  },
  { generic: "Sulbaktam", brands: ["BAKSIL"], stockCodes: ["213791"] },
  { generic: "Metronidazol", brands: ["POLGYL", "NIDAZOL"], stockCodes: ["169947", "114935"] },
  {
    generic: "Siprofloksasin",
    brands: ["CİFLOSİN", "CIPRONATIN", "CİPRASİD", "CİPROPOL", "FLOTIC", "CIPROKTAN", "SİPROJECT"],
    stockCodes: ["140436", "185259", "121537", "196714"],
  },
  {
    generic: "Levofloksasin",
    brands: ["LEFOX", "FLOXİLEVO", "LEVONAT", "LEVONIDIN", "LEVOXIPOLIN"],
    stockCodes: ["201141", "163462"],
  },
  {
    generic: "Moksifloksasin",
    brands: ["MOKSILOX", "MOKSİFLOKSASİN", "MOXACIN", "MOXİTEC"],
    stockCodes: ["159243", "100098", "208751", "175573"],
  },
  { generic: "Klaritromisin", brands: ["CLAROL", "KLAMER"], stockCodes: ["174948", "111190"] },
  { generic: "Klindamisin", brands: ["KLINDAVER"], stockCodes: ["204346"] },
  { generic: "Azitromisin", brands: ["AZİTRO"], stockCodes: ["100101"] },
  { generic: "Sülfametoksazol/Trimetoprim", brands: ["BACTRİM"], stockCodes: ["119419", "180699"] },
  { generic: "Tazobaktam", brands: ["TAZILIX"], stockCodes: ["213794", "222089"] },
  { generic: "Meropenem", brands: ["MEROSİD"], stockCodes: ["153810", "165350"] },
  { generic: "Polimiksin", brands: ["POLİMİSİN", "POLYNAT"], stockCodes: ["169560", "190882"] },
  { generic: "Kolistin", brands: ["COLIMYCIN", "COLİTİM", "KOLİSTATE", "KOLİSTİPOL"], stockCodes: ["123877"] },
  { generic: "Fosfomisin", brands: ["FOSİT"], stockCodes: ["10103"] },
  { generic: "Amikasin", brands: ["AMİKAVER"], stockCodes: ["120710"] },
  { generic: "Tigesiklin", brands: ["TYGEPOL"], stockCodes: ["163461"] },
  { generic: "Vankomisin", brands: ["VANCOTEK"], stockCodes: ["18211", "123135"] },
  { generic: "Teikoplanin", brands: ["TEKOSIT", "TEKOSİT"], stockCodes: ["162830", "100108"] },
  { generic: "Daptomisin", brands: ["DAPTOMAX", "XAPTO"], stockCodes: ["18316", "210346"] },
  { generic: "Linezolid", brands: ["LINEZOSEL"], stockCodes: ["146927"] },
  {
    generic: "Flukonazol",
    brands: ["FLUKOPOL", "CANDİMAX", "TRIFLUCAN", "ZOLAX", "LUMEN", "CANDISEPT"],
    stockCodes: ["205847", "153423", "182960", "170856"],
  },
  { generic: "Kaspofungin", brands: ["CANCAS", "CASPOPOL"], stockCodes: ["162034", "209420"] },
  { generic: "Mikafungin", brands: ["MIXAGIN", "MYACIT"], stockCodes: ["217946", "199863"] },
  {
    generic: "Anidulafungin",
    brands: ["ANDULAX", "DULAGİN", "ERAXİS", "FUXESİN", "FİGOLYZ", "MUFİNES"],
    stockCodes: ["212550", "207357"],
  },
  { generic: "Amfoterisin B", brands: ["AMBİSOME"], stockCodes: ["122109"] },
  { generic: "Asiklovir", brands: ["ASİRAX", "ASİVİRAL"], stockCodes: ["158693", "175771"] },
  { generic: "Valgansiklovir", brands: ["AVALCEPT", "CİTOVİR"], stockCodes: ["184054", "169420"] },
  { generic: "Gansiklovir", brands: ["MSGLOVİR", "TAMOVİR"], stockCodes: ["210094"] },
];
