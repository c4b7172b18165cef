// The support address, as the texts name it. The product site's host comes from the build, through
// the bridge, and fills the texts' {site}.
export const SUPPORT_EMAIL = 'support@velmora.app';
