// The content shown when the content service is not used (offline at start, or no service configured): four
// help articles, two news entries and the welcome record, in the same shapes as the service's answers.
import { config } from '../config'
import vendaroLogo from '../assets/vendaro.svg'
import valueAppLogo from './assets/value-app.svg'
import wavingHand from './assets/waving-hand.svg'

const SECTION = 'content-section.content-section'

function section(id: number, title: string, text: string) {
  return { id, __component: SECTION, title, text }
}

/** "[label](address)" when the address is configured, else the label alone, so no empty link shows. */
function link(label: string, address: string): string {
  return address ? `[${label}](${address})` : label
}

function article(id: number, linkTitle: string, articleTitle: string, content: ReturnType<typeof section>[]) {
  return { id, attributes: { linkTitle, articleTitle, content } }
}

export function builtInHelpArticles() {
  const vendaro = link('Vendaro web site', config.websiteUrl)
  return {
    data: [
      article(1, 'Getting started', 'Getting started with Kartello', [
        section(
          1,
          'Create a Folder',
          'Kartello keeps every batch of cards in its own folder under **Documents/Kartello**. Press the folder button next to the search box and give the folder a name you will recognise later, such as the set, the box or the date of the show.\nOne folder per batch keeps fronts, backs and numbers together and makes the import into Vendaro a single step.',
        ),
        section(
          2,
          'Add a Scanner',
          'Connect the scanner with its USB cable (or to the same network) and switch it on. Open **Scan Images** and choose **Add Scanner**: Kartello lists every scanner that the SANE drivers of your system can see, flatbed and autofeed models alike.\nIf your scanner is missing, run "scanimage -L" in a terminal. When it is not listed there either, install the driver package for your model (many network scanners work with the sane-airscan package) and check that your user may use the scanner (on most systems, membership of the "scanner" or "lp" group). Started from its source folder with scripts/run.sh, Kartello also offers two demo scanners, "Demo flatbed" and "Demo feeder", handy for trying it without cards; where SANE\'s test backend is turned on, its virtual "Noname frontend-tester" scanners show up as well.',
        ),
        section(
          3,
          'Scan Cards',
          'Select the folder, press **Scan Images** at the top right and pick the scanner. Choose whether you scan fronts and backs or the fronts only.\nOn a flatbed, scan the fronts, then turn every card over in exactly the same place, switch to **Back Side** and scan again: Kartello pairs each back with the front that lay in the same spot. An autofeed scanner with two-sided scanning reads both sides in one pass.',
        ),
        section(
          4,
          'Review your images',
          'Every card is cut out, straightened and shown as a numbered pair. Before you complete the scan you can turn a card, re-cut it by hand or remove it.\nIn the folder view, switch between the grid and the list, delete cards you do not want, or open the folder in your file manager to see the JPEG files (named KRT-00000001-front.jpg, KRT-00000001-back.jpg and so on).',
        ),
        section(
          5,
          'Import into Vendaro',
          `Kartello stops at the images. To identify, price and list your cards, import the folder into Vendaro. See the "Importing images into Vendaro" article, or visit the ${vendaro}.`,
        ),
      ]),
      article(2, 'Tips for flatbed scanners', 'Tips for scanning with a flatbed scanner', [
        section(
          6,
          '1. Keep the lid open',
          'Scan with the lid open. The open lid gives a dark background around each card, and that contrast is what lets Kartello find the edges of every card and cut it cleanly. A closed white lid makes white borders disappear into the background.',
        ),
        section(
          7,
          '2. Scan multiple cards',
          'Place up to **4 cards or slabs** on the glass at once. Keep at least a finger width between them and away from the edges of the glass, so that each card is found on its own.',
        ),
        section(
          8,
          '3. Scan front-and-back',
          'After the fronts are scanned, flip each card over **in exactly the same place**, like turning a page. Fronts and backs are paired by their position on the glass, so a card that moves can end up with the wrong back.',
        ),
        section(
          9,
          '4. Processing Time',
          'A scanner that has been idle warms up its lamp first, and high resolutions take longer to transfer. The first scan, and the cutting of a full page, can take up to a minute: wait for the preview before you lift the cards.',
        ),
        section(
          10,
          'Unplug, replug',
          'When the scanner stops answering, unplug its cable, switch the scanner off and on again and plug it back in. Then quit Kartello and start it again, so that the scanner is detected afresh.',
        ),
      ]),
      article(3, 'Tips for autofeed scanners', 'Tips for scanning with an autofeed scanner', [
        section(
          11,
          '1. Turn off multifeed detection',
          'Cards are thicker and stiffer than paper, and many feeders stop with a "double feed" error on every card. Turn off multifeed (double feed) detection in the scanner\'s settings, or on the scanner itself if it has a switch for it.',
        ),
        section(
          12,
          '2. Be sure to insert your cards the right direction',
          'Feeders differ: some take the cards face down and top first, others face up. Scan two or three cards first and check the previews before you load a full stack, then keep every card in the same direction.',
        ),
        section(
          13,
          '3. Reduce the scanner speed for penny sleeves and top loaders',
          'Sleeved cards slip and top loaders are heavy. Choose a slower feed speed where your scanner offers one, or feed sleeved cards sideways, so that they go through straight and one at a time.',
        ),
        section(
          15,
          'Unplug, replug',
          'When the scanner stops answering, unplug its cable, switch the scanner off and on again and plug it back in. Then quit Kartello and start it again, so that the scanner is detected afresh.',
        ),
      ]),
      article(4, 'Importing images into Vendaro', 'How to import images from Kartello to Vendaro', [
        section(
          16,
          'What is Vendaro?',
          'Vendaro identifies your cards from their images, keeps them in an inventory and lists them for sale on the marketplaces you choose. Kartello produces and organises the images; Vendaro does everything after that.',
        ),
        section(
          17,
          'Importing into Vendaro',
          `Sign up on the ${vendaro}, create a new batch and add the images of a Kartello folder to it. Fronts and backs keep their pairing through their numbered file names, so add both files of every card.\nYou find the folder under Documents/Kartello, or open it from the folder view.`,
        ),
        section(18, 'Learn More', `Read more about identifying, pricing and listing cards on the ${vendaro}.`),
      ]),
    ],
  }
}

export function builtInSidebarAds() {
  return {
    data: [
      {
        id: 1,
        attributes: {
          description: 'Use Vendaro for automatic card documenting and marketplace',
          link: config.websiteUrl,
          icon: { data: { id: 1, attributes: { url: vendaroLogo } } },
        },
      },
      {
        id: 2,
        attributes: {
          description: 'Get the card value app on your phone.\nSnap a photo and get the value in seconds!',
          link: config.valueAppUrl,
          icon: { data: { id: 2, attributes: { url: valueAppLogo } } },
        },
      },
    ],
  }
}

export function builtInMacWelcomeScreen() {
  const articles = builtInHelpArticles().data
  return {
    data: {
      id: 1,
      attributes: {
        title: 'Welcome to the Kartello',
        blurb:
          'To begin, create a new folder to import images into. Here a re some resources to help you become familiar with how this app works.',
        titleIcon: { data: { id: 3, attributes: { url: wavingHand } } },
        app_help_articles: {
          data: articles.map((a) => ({ id: a.id, attributes: { linkTitle: a.attributes.linkTitle } })),
        },
      },
    },
  }
}
